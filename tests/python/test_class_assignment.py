"""Instances of all bound classes share one memory layout; assigning another bound class to
an instance's __class__ is refused with TypeError instead of letting C++ take one class's
object for another's."""

import json
import os
import subprocess
import sys
import textwrap

import norvaxqmo


def _bound_types():
    return sorted(name for name, value in vars(norvaxqmo).items()
                  if isinstance(value, type) and value.__module__ == "norvaxqmo")


def test_every_assignment_of_another_bound_class_raises_type_error(sim, tmp_path):
    # A fresh interpreter: before, the assignment went through and the first use of the
    # object, or its deallocation, crashed the interpreter.
    code = """
        import json
        import sys
        import norvaxqmo as q

        class SubJPos(q.JPos):
            pass

        robot = q.Robot("Vemor4-123456", ["127.0.0.1"])
        makers = {
            "JPos": lambda: q.JPos([1.0] * 7),
            "Coord": lambda: q.Coord([0.0] * 3, [0.0] * 3, ["WORLD", "WORLD_ORIGIN"]),
            "ToolParams": q.ToolParams,
            "RobotInfo": q.RobotInfo,
            "RobotStates": q.RobotStates,
            "PlanInfo": q.PlanInfo,
            "GripperStates": q.GripperStates,
            "Mode": lambda: q.Mode.IDLE,
            "OperationalStatus": lambda: q.OperationalStatus.READY,
            "CoordType": lambda: q.CoordType.TCP,
            "SubJPos": SubJPos,
            "FileIO": lambda: q.FileIO(robot),
            "Gripper": lambda: q.Gripper(robot),
            "Tool": lambda: q.Tool(robot),
            "Device": lambda: q.Device(robot),
            "Model": lambda: q.Model(robot),
            "WorkCoord": lambda: q.WorkCoord(robot),
            # One connection for all its cases, so last: the others are made from it.
            "Robot": lambda: robot,
        }
        assigners = {
            "attribute": lambda obj, cls: setattr(obj, "__class__", cls),
            "object.__setattr__": lambda obj, cls: object.__setattr__(obj, "__class__", cls),
        }
        targets = sorted(name for name, value in vars(q).items()
                         if isinstance(value, type) and value.__module__ == "norvaxqmo")
        results = {}
        kept = []
        for source, make in makers.items():
            for target in targets:
                if target == source:
                    continue
                for how, assign in assigners.items():
                    obj = make()
                    before = type(obj)
                    try:
                        assign(obj, getattr(q, target))
                        outcome = "assigned"
                    except TypeError as error:
                        outcome = "TypeError" if type(obj) is before else "TypeError, changed"
                    results[f"{source} -> {target} by {how}"] = outcome
                    kept.append(obj)
        # Into a file of its own: the client's log lines go to standard output.
        with open(sys.argv[1], "w") as out:
            json.dump({"sources": sorted(makers), "results": results}, out)
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(norvaxqmo.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    result_file = tmp_path / "results.json"
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), str(result_file)],
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    output = json.loads(result_file.read_text())
    # Every bound class, one bound later too, has an instance among the sources.
    bound = _bound_types()
    assert set(bound) - set(output["sources"]) == set()
    # Every source reaches every other bound class, a subclass its base too.
    results = output["results"]
    assert len(results) == (len(output["sources"]) - 1) * (len(bound) - 1) * 2 + len(bound) * 2
    assert {k: v for k, v in results.items() if v != "TypeError"} == {}


def test_class_reads_as_before_and_errors_name_the_class():
    jpos = norvaxqmo.JPos([1.0] * 7)
    assert jpos.__class__ is norvaxqmo.JPos
    assert isinstance(jpos, norvaxqmo.JPos)
    assert norvaxqmo.Mode.IDLE.__class__ is norvaxqmo.Mode
    assert type(norvaxqmo.Tool).__name__ == norvaxqmo.Tool.__class__.__name__
    # Its own class too: the guard refuses every assignment (this one would be harmless).
    try:
        jpos.__class__ = norvaxqmo.JPos
    except TypeError as error:
        assert str(error) == "__class__ of a JPos object cannot be changed"
    else:
        raise AssertionError("assignment went through")
    assert jpos.q == [1.0] * 7
