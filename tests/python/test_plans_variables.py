"""Plans, primitives and global variables from Python: overload choice, the variable-map
conversions in both directions and what reaches the stand-in controller."""

import fractions

import numpy
import pytest

import norvaxqmo
from sim_control import enter_mode, journal_field as field, journal_long_arg as long_arg

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"

pytestmark = pytest.mark.usefixtures("private_network")


@pytest.fixture
def robot(enabled_sim):
    return norvaxqmo.Robot(SERIAL, LOOPBACK)


def sent(sim, proc_id):
    return sim.journal(f"rpc:{proc_id}")


def define(sim, **values):
    for name, text in values.items():
        sim.must(f"var {name} {text}")


def test_global_variable_values_choose_their_alternative(enabled_sim, robot):
    define(enabled_sim, a=0, b=0, c=0, d=0, e=0, f=0, g=0, h=0, i=0, j=0)
    enabled_sim.clear_journal()
    robot.SetGlobalVariables({
        "a": 1, "b": 2**40, "c": "text", "d": [1, 2], "e": [1.5, 2], "f": True,
        "g": [], "h": numpy.float32(2.7), "i": fractions.Fraction(7, 2), "j": -5,
    })
    (entry,) = sent(enabled_sim, 12)
    # Integers out of the 32-bit range become doubles; number-like objects that are not
    # floats are truncated, since int is tried before double.
    assert long_arg(entry) == ("a = 1, b = 1.09951e+12, c = text, d = 1 2, e = 1.5 2, f = 1, "
                               "g = , h = 2, i = 3, j = -5")


# No alternative fits: None, a nested dict, a list mixing numbers and texts or holding a list,
# any other object.
UNFIT_VALUES = [None, {"x": 1}, [1, "a"], [1, [2]], object()]


def test_value_that_fits_no_alternative_sends_nothing(enabled_sim, robot):
    enabled_sim.clear_journal()
    for value in UNFIT_VALUES:
        with pytest.raises(TypeError):
            robot.SetGlobalVariables({"counter": value})
        with pytest.raises(TypeError):
            robot.ExecutePrimitive("P", {"a": value})
    assert enabled_sim.journal("rpc") == []


def test_variable_map_must_be_a_dict(enabled_sim, robot):
    enabled_sim.clear_journal()
    with pytest.raises(TypeError):
        robot.SetGlobalVariables([("counter", 1)])
    with pytest.raises(TypeError):
        robot.SetGlobalVariables({1: 1})
    assert enabled_sim.journal("rpc") == []


def test_global_variables_come_back_as_python_values(enabled_sim, robot):
    enabled_sim.must("var Zeta 1.5")
    first = robot.global_variables()
    assert list(first) == sorted(first)  # byte order: "Zeta" first
    assert list(first)[0] == "Zeta"
    assert first["counter"] == 0 and type(first["counter"]) is int
    assert first["speed"] == 0.5
    assert first["label"] == "station_a"
    assert first["flags"] == [1, 0, 1]
    assert len(first["home_pose"]) == 13
    pick = first["pick_point"]
    assert isinstance(pick, norvaxqmo.Coord)
    assert list(pick.position) == [0.5, 0.0, 0.3]
    assert list(pick.ref_frame) == ["WORLD", "WORLD_ORIGIN"]
    second = robot.global_variables()
    assert second["pick_point"] is not pick
    first["flags"].append(7)
    assert robot.global_variables()["flags"] == [1, 0, 1]


def test_coordinates_round_trip_through_the_robot(enabled_sim, robot):
    coord = norvaxqmo.Coord([0.25, 0, 0.5], [90, 0, 0], ["WORLD", "WORLD_ORIGIN"])
    enabled_sim.clear_journal()
    robot.SetGlobalVariables({"pick_point": coord, "label": "a b"})
    assert long_arg(sent(enabled_sim, 12)[0]) == (
        "label = a b, pick_point = 0.25 0 0.5 90 0 0 WORLD WORLD_ORIGIN")
    read = robot.global_variables()
    assert list(read["pick_point"].orientation) == [90.0, 0.0, 0.0]
    assert read["label"] == ["a", "b"]  # a text with a space comes back as a list


def test_global_variable_overloads(enabled_sim, robot):
    assert isinstance(robot.global_variables(), dict)
    lines = robot.global_variables(True)
    assert "counter = 0" in lines
    # The text form needs plan execution; the dictionary form does not.
    with pytest.raises(RuntimeError, match=r"SetGlobalVariables\] Robot is not in an applicable"):
        robot.SetGlobalVariables("counter = 3")
    enter_mode(robot, norvaxqmo.Mode.NRT_PLAN_EXECUTION)
    robot.SetGlobalVariables("counter = 3")
    assert robot.global_variables()["counter"] == 3


def test_global_variable_errors_reach_python_typed(enabled_sim, robot):
    with pytest.raises(ValueError, match=r"Input map \[global_vars\] is empty"):
        robot.SetGlobalVariables({})
    with pytest.raises(RuntimeError, match=r"global variable \[nope\] does not exist"):
        robot.SetGlobalVariables({"nope": 1})
    # A text that the robot would read as a second assignment is refused after the names are
    # checked, before it is sent.
    enabled_sim.clear_journal()
    with pytest.raises(ValueError, match=r"entry \[label\] holds \", \" or \" = \""):
        robot.SetGlobalVariables({"label": "x, counter = 99"})
    assert [field(e, "id") for e in enabled_sim.journal("rpc")] == ["11"]
    enabled_sim.must("rawvar broken 1 2 3 4 5 6 A B")
    with pytest.raises(RuntimeError, match="not a mutiple of kElementsPerCoord"):
        robot.global_variables()
    enabled_sim.must("rawvar broken 99999999999")
    with pytest.raises(IndexError):
        robot.global_variables()


def test_plan_overloads(enabled_sim, robot):
    enter_mode(robot, norvaxqmo.Mode.NRT_PLAN_EXECUTION)
    enabled_sim.set("plan_node_ms", 60000)
    assert robot.plan_list() == ["PLAN-Home", "PLAN-PickPlace", "PLAN-Inspect"]
    enabled_sim.clear_journal()
    robot.ExecutePlan(1)
    assert [field(e, "id") for e in enabled_sim.journal("rpc")] == ["23", "22"]
    robot.ExecutePlan("PLAN-Home", True)
    robot.ExecutePlan(name="PLAN-Inspect", continue_exec=False, block_until_started=False)
    entries = sent(enabled_sim, 22)
    assert [(long_arg(e), field(e, "ints")) for e in entries] == [
        ("PLAN-PickPlace", "[0]"), ("PLAN-Home", "[1]"), ("PLAN-Inspect", "[0]")]
    with pytest.raises(TypeError):
        robot.ExecutePlan(-1)
    with pytest.raises(ValueError, match=r"Input parameter \[index\] is outside the valid range"):
        robot.ExecutePlan(3)

    info = robot.plan_info()
    assert isinstance(info, norvaxqmo.PlanInfo)
    assert info.assigned_plan_name == "PLAN-Inspect"
    robot.PausePlan(True)
    robot.PausePlan(False)
    with pytest.raises(TypeError):
        robot.PausePlan(pause=True)  # positional only
    # A number the conversion refuses comes out as its own exception.
    for script, error in (("planinfo 6 fast", ValueError), ("planinfo 7 99999999999", IndexError)):
        enabled_sim.must("planinfo clear")
        enabled_sim.must(script)
        with pytest.raises(error):
            robot.plan_info()
    enabled_sim.must("planinfo clear")
    enabled_sim.must("fault str 3 1 malformed")
    with pytest.raises(RuntimeError, match=r"plan_info\] No reply from the robot"):
        robot.plan_info()


def test_primitive_overloads(enabled_sim, robot):
    enter_mode(robot, norvaxqmo.Mode.NRT_PRIMITIVE_EXECUTION)
    enabled_sim.clear_journal()
    robot.ExecutePrimitive("P", {"b": 2.5, "a": 1})
    robot.ExecutePrimitive(primitive_name="P", input_params={"q": norvaxqmo.JPos([0.5] * 7)},
                           properties={"speed": 0.5}, block_until_started=False)
    robot.ExecutePrimitive("Home(speed = 0.5)[]")
    robot.ExecutePrimitive("Home()[]", False)
    assert [long_arg(e) for e in sent(enabled_sim, 21)] == [
        "P(a = 1, b = 2.5)[]",
        "P(q = 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0 0 0 0 0)[speed = 0.5]",
        "Home(speed = 0.5)[]",
        "Home()[]",
    ]


def test_primitive_text_that_reads_back_otherwise_is_refused(enabled_sim, robot):
    robot.SwitchMode(norvaxqmo.Mode.NRT_PRIMITIVE_EXECUTION)
    enabled_sim.clear_journal()
    # "Home(target = p1)[note = x)[vel]" would let the properties begin inside the note.
    with pytest.raises(ValueError, match=r"entry \[note\] holds .*\)\[.*read"):
        robot.ExecutePrimitive("Home", {"target": "p1"}, {"note": "x)[vel"})
    with pytest.raises(ValueError, match=r"Input parameter \[primitive_name\]"):
        robot.ExecutePrimitive("Home(target = p1)", {})
    assert enabled_sim.journal("rpc") == []
    robot.ExecutePrimitive("Home", {"target": "p1"}, {"note": "f(x)]"}, False)
    assert [long_arg(e) for e in sent(enabled_sim, 21)] == ["Home(target = p1)[note = f(x)]]"]


def test_primitive_states(enabled_sim, robot):
    enabled_sim.must("ptstate ptName = Home")
    enabled_sim.must("ptstate terminated = 1")
    enabled_sim.must("ptstate target = 1 2 3 4 5 6 WORLD W 1 1 1 1 1 1 1 0 0 0 0 0 0")
    states = robot.primitive_states()
    assert list(states) == ["ptName", "target", "terminated"]
    assert states["ptName"] == "Home" and states["terminated"] == 1
    assert isinstance(states["target"], norvaxqmo.Coord)
    assert robot.primitive_states(True)[0] == "ptName = Home"
    enabled_sim.fault("str", 2, 6, "corrupt")
    with pytest.raises(RuntimeError, match="Still received corrupted data after several attempts"):
        robot.primitive_states()
