"""Instances made by Cls.__new__(Cls), whose __init__ never ran, are refused with TypeError by
every member and wherever they are passed, instead of reaching C++ as uninitialised memory."""

import os
import subprocess
import sys
import textwrap

import pytest

import norvaxqmo

# (class, what is done with the uninitialised instance `obj`; `q` is the module)
CASES = [
    ("Robot", "obj.connected()"),
    ("Robot", "obj.info()"),
    ("Robot", "obj.mode()"),
    ("Robot", "obj.Stop()"),
    ("Robot", "q.Tool(obj)"),
    ("Robot", "q.Model(obj)"),
    ("FileIO", "obj.UploadTrajFile('/tmp', 'traj.txt')"),
    ("Gripper", "obj.states()"),
    ("Gripper", "obj.Stop()"),
    ("Tool", "obj.list()"),
    ("Tool", "obj.params('flange')"),
    ("Tool", "obj.Add('t', q.ToolParams())"),
    ("Tool", "repr(obj)"),
    ("Device", "obj.list()"),
    ("Model", "obj.J('flange')"),
    ("Model", "obj.g()"),
    ("Model", "obj.reachable([0.0] * 7, [0.0] * 7, False)"),
    ("WorkCoord", "obj.list()"),
    ("JPos", "obj.q"),
    ("JPos", "setattr(obj, 'q_e', [0.0] * 6)"),
    ("JPos", "str(obj)"),
    ("JPos", "repr(obj)"),
    ("Coord", "obj.ref_frame"),
    ("Coord", "str(obj)"),
    ("RobotInfo", "obj.q_max"),
    ("RobotStates", "obj.tcp_pose"),
    ("PlanInfo", "obj.pt_name"),
    ("GripperStates", "obj.width"),
    ("ToolParams", "setattr(obj, 'mass', 1.0)"),
    ("Mode", "int(obj)"),
    ("OperationalStatus", "obj.value"),
    ("CoordType", "obj.name"),
]


@pytest.mark.parametrize("cls, action", CASES)
def test_member_of_an_instance_never_initialised_raises_type_error(cls, action):
    # A fresh interpreter per case: before, some of these crashed it or never returned.
    code = f"""
        import norvaxqmo as q
        obj = q.{cls}.__new__(q.{cls})
        try:
            {action}
        except TypeError as error:
            print("TypeError:", error)
        else:
            print("no error")
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(norvaxqmo.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                              capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{cls}: {action} did not return")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("TypeError:"), done.stdout + done.stderr
    assert "object is not initialised" in done.stdout


def test_initialised_instances_and_returned_values_still_work():
    jpos = norvaxqmo.JPos([1.0] * 7)
    assert jpos.q == [1.0] * 7
    coord = norvaxqmo.Coord([0.0] * 3, [0.0] * 3, ["WORLD", "WORLD_ORIGIN"])
    assert coord.ref_frame == ["WORLD", "WORLD_ORIGIN"]
    assert int(norvaxqmo.Mode.IDLE) == 1
    assert norvaxqmo.CoordType.TCP.name == "TCP"
    params = norvaxqmo.ToolParams()
    params.mass = 2.0
    assert params.mass == 2.0
