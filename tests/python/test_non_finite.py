"""NaN and infinity never reach the robot from Python: every number of every method that sends
numbers is refused as it is sent. Each element of each numeric argument is made non-finite in
turn, so an argument or an element that the check leaves out fails here."""

import math

import pytest

import norvaxqmo
from sim_control import enter_mode, journal_field as field

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"
Mode = norvaxqmo.Mode

NAN = float("nan")
INF = float("inf")
# Finite as a double, infinite once narrowed to the wire's single precision.
BEYOND_FLOAT = 1e39

POSE = [0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0]
VARIABLE_NAMES = ["d", "dv", "j", "jv", "c", "cv"]
# Every numeric alternative of a variable value over one flat list: a float, a list of floats,
# a JPos, a list of two, a Coord (with ref_q and ref_q_e, so all 21 elements are written) and a
# list of two.
VARIABLE_NUMBERS = 1 + 2 + 13 + 26 + 19 + 38

pytestmark = pytest.mark.usefixtures("private_network")


def steps(n, start, step):
    return [start + step * i for i in range(n)]


def variables(values):
    it = iter(values)

    def take(n):
        return [next(it) for _ in range(n)]

    def jpos():
        return norvaxqmo.JPos(take(7), take(6))

    def coord():
        return norvaxqmo.Coord(take(3), take(3), ["WORLD", "WORLD_ORIGIN"], take(7), take(6))

    return {"d": take(1)[0], "dv": take(2), "j": jpos(), "jv": [jpos(), jpos()], "c": coord(),
            "cv": [coord(), coord()]}


def tool_params(inputs):
    params = norvaxqmo.ToolParams()
    params.mass = inputs[0][0]
    params.CoM = inputs[1]
    params.inertia = inputs[2]
    params.tcp_location = inputs[3]
    return params


def outside(name):
    return lambda bad: f"Input parameter [{name}] contains value outside the valid range"


def negative(name):
    return lambda bad: f"Input parameter [{name}] contains negative value" if bad < 0 else None


def positive_limits(bad):
    if math.isnan(bad) or bad < 0:
        return ("Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, "
                "max_angular_acc] must be greater than 0")
    return None


class Field:
    def __init__(self, name, valid, narrowed=True, refusal=None):
        self.name = name
        self.valid = valid
        self.narrowed = narrowed  # sent in single precision
        self.refusal = refusal    # the text for a bad value when not the not-finite one


class EntryPoint:
    def __init__(self, operation, mode, fields, call, asked=(), sent="rpc"):
        self.operation = operation
        self.mode = mode
        self.fields = fields
        self.call = call
        self.asked = list(asked)  # operations procedures asked before the refusal
        self.sent = sent          # the journal kind of what an accepted call sends


TOOL_FIELDS = [Field("params", [1.5]), Field("params", [0.01, 0.02, 0.05]),
               Field("params", steps(6, 0.01, 0.01)), Field("params", [0, 0, 0.12, 1, 0, 0, 0])]


def entry_points(inside):
    return {
        "SendJointPosition": EntryPoint(
            "Robot::SendJointPosition", Mode.NRT_JOINT_POSITION,
            [Field("positions", inside), Field("velocities", [0.0] * 7),
             Field("accelerations", [0.0] * 7), Field("max_vel", [0.5] * 7),
             Field("max_acc", [1.0] * 7)],
            lambda p, i: p.robot.SendJointPosition(*i), sent="motion"),
        "SendCartesianMotionForce": EntryPoint(
            "Robot::SendCartesianMotionForce", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("pose", POSE), Field("wrench", [0.0] * 6),
             Field("max_linear_vel", [0.5], refusal=positive_limits),
             Field("max_angular_vel", [1.0], refusal=positive_limits),
             Field("max_linear_acc", [2.0], refusal=positive_limits),
             Field("max_angular_acc", [5.0], refusal=positive_limits)],
            lambda p, i: p.robot.SendCartesianMotionForce(
                i[0], wrench=i[1], max_linear_vel=i[2][0], max_angular_vel=i[3][0],
                max_linear_acc=i[4][0], max_angular_acc=i[5][0]),
            sent="motion"),
        "SetJointImpedance": EntryPoint(
            "Robot::SetJointImpedance", Mode.NRT_JOINT_IMPEDANCE,
            [Field("K_q", [1000.0] * 7, refusal=outside("K_q")),
             Field("Z_q", [0.7] * 7, refusal=outside("Z_q"))],
            lambda p, i: p.robot.SetJointImpedance(K_q=i[0], Z_q=i[1]), sent="rpc:71"),
        "SetCartesianImpedance": EntryPoint(
            "Robot::SetCartesianImpedance", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("K_x", [100.0] * 6, refusal=outside("K_x")),
             Field("Z_x", [0.7] * 6, refusal=outside("Z_x"))],
            lambda p, i: p.robot.SetCartesianImpedance(K_x=i[0], Z_x=i[1]), sent="rpc:70"),
        "SetMaxContactWrench": EntryPoint(
            "Robot::SetMaxContactWrench", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("max_wrench", steps(6, 10.0, 1.0), refusal=negative("max_wrench"))],
            lambda p, i: p.robot.SetMaxContactWrench(i[0]), sent="rpc:72"),
        "SetNullSpacePosture": EntryPoint(
            "Robot::SetNullSpacePosture", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("ref_positions", inside, refusal=outside("ref_positions"))],
            lambda p, i: p.robot.SetNullSpacePosture(i[0]), sent="rpc:73"),
        "SetNullSpaceObjectives": EntryPoint(
            "Robot::SetNullSpaceObjectives", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field(name, [value], refusal=lambda bad, name=name:
                   f"Input parameter [{name}] is outside the valid range")
             for name, value in (("linear_manipulability", 0.2), ("angular_manipulability", 0.3),
                                 ("ref_positions_tracking", 0.5))],
            lambda p, i: p.robot.SetNullSpaceObjectives(
                linear_manipulability=i[0][0], angular_manipulability=i[1][0],
                ref_positions_tracking=i[2][0]),
            sent="rpc:74"),
        "SetForceControlAxis": EntryPoint(
            "Robot::SetForceControlAxis", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("max_linear_vel", [0.5, 1.0, 1.5], refusal=outside("max_linear_vel"))],
            lambda p, i: p.robot.SetForceControlAxis([True, False, False, False, False, True],
                                                     max_linear_vel=i[0]),
            sent="rpc:80"),
        "SetForceControlFrame": EntryPoint(
            "Robot::SetForceControlFrame", Mode.NRT_CARTESIAN_MOTION_FORCE,
            [Field("T_in_root", [0, 0, 0.1, 1, 0, 0, 0])],
            lambda p, i: p.robot.SetForceControlFrame(norvaxqmo.CoordType.WORLD, T_in_root=i[0]),
            sent="rpc:81"),
        "GripperGrasp": EntryPoint(
            "Gripper::Grasp", Mode.NRT_JOINT_POSITION, [Field("force", [20.0])],
            lambda p, i: p.gripper.Grasp(i[0][0]), sent="gripper"),
        "GripperMove": EntryPoint(
            "Gripper::Move", Mode.NRT_JOINT_POSITION,
            [Field("width", [0.05]), Field("velocity", [0.1]), Field("force_limit", [20.0])],
            lambda p, i: p.gripper.Move(i[0][0], i[1][0], i[2][0]), sent="gripper"),
        "ToolAdd": EntryPoint(
            "Tool::Add", Mode.IDLE, TOOL_FIELDS,
            lambda p, i: p.tool.Add("Probe", tool_params(i)), asked=["36"], sent="rpc:30"),
        "ToolUpdate": EntryPoint(
            "Tool::Update", Mode.IDLE, TOOL_FIELDS,
            lambda p, i: p.tool.Update("Spindle", tool_params(i)), asked=["36"], sent="rpc:31"),
        "WorkCoordAdd": EntryPoint(
            "WorkCoord::Add", Mode.IDLE, [Field("pose", POSE)],
            lambda p, i: p.work_coord.Add("Probe", i[0]), asked=["54"], sent="rpc:50"),
        "WorkCoordUpdate": EntryPoint(
            "WorkCoord::Update", Mode.IDLE, [Field("pose", POSE)],
            lambda p, i: p.work_coord.Update("Fixture", i[0]), asked=["54"], sent="rpc:51"),
        "DeviceCommand": EntryPoint(
            "Device::Command", Mode.IDLE, [Field("params", [0.5, 2.5])],
            lambda p, i: p.device.Command("Conveyor", {"a": i[0][0], "b": i[0][1], "n": 3}),
            asked=["40"], sent="rpc:42"),
        "ModelReachable": EntryPoint(
            "Model::reachable", Mode.IDLE, [Field("pose", POSE), Field("seed_positions", inside)],
            lambda p, i: p.model.reachable(i[0], i[1], False), sent="rpc:10"),
        "SetGlobalVariables": EntryPoint(
            "Robot::SetGlobalVariables", Mode.IDLE,
            [Field("global_vars", steps(VARIABLE_NUMBERS, 0.25, 0.125), narrowed=False)],
            lambda p, i: p.robot.SetGlobalVariables(variables(i[0])), asked=["11"],
            sent="rpc:12"),
        "ExecutePrimitive": EntryPoint(
            "Robot::ExecutePrimitive", Mode.NRT_PRIMITIVE_EXECUTION,
            [Field("input_params", steps(VARIABLE_NUMBERS, 0.25, 0.125), narrowed=False),
             Field("properties", steps(VARIABLE_NUMBERS, 0.5, 0.25), narrowed=False)],
            lambda p, i: p.robot.ExecutePrimitive("P", variables(i[0]), variables(i[1]), False),
            sent="rpc:21"),
    }


class Parts:
    """The robot and the objects made from it that the entry points use."""

    def __init__(self, robot):
        self.robot = robot
        self.gripper = norvaxqmo.Gripper(robot)
        self.tool = norvaxqmo.Tool(robot)
        self.work_coord = norvaxqmo.WorkCoord(robot)
        self.device = norvaxqmo.Device(robot)
        self.model = norvaxqmo.Model(robot)


@pytest.fixture(scope="module")
def rig(module_sim):
    robot = norvaxqmo.Robot(SERIAL, LOOPBACK)
    robot.Enable()
    for name in VARIABLE_NAMES:
        module_sim.must(f"rawvar {name} 0")
    module_sim.must("tool Spindle 1 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0")
    module_sim.must("device Conveyor 1")
    parts = Parts(robot)
    parts.work_coord.Add("Fixture", POSE)
    info = robot.info()
    inside = [(low + high) / 2 for low, high in zip(info.q_min, info.q_max)]
    yield module_sim, parts, entry_points(inside)
    enter_mode(robot, Mode.IDLE)
    for name in ("Probe", "Fixture"):
        if parts.work_coord.exist(name):
            parts.work_coord.Remove(name)


ENTRY_POINTS = list(entry_points([0.0] * 7))


@pytest.mark.parametrize("name", ENTRY_POINTS)
def test_every_number_is_checked_before_it_is_sent(rig, name):
    sim, parts, table = rig
    entry = table[name]
    if parts.robot.mode() != entry.mode:
        enter_mode(parts.robot, entry.mode)
    valid = [list(f.valid) for f in entry.fields]
    tried = 0
    for index, f in enumerate(entry.fields):
        bad_values = [NAN, INF, -INF] + ([BEYOND_FLOAT, -BEYOND_FLOAT] if f.narrowed else [])
        for element in range(len(f.valid)):
            bad = bad_values[tried % len(bad_values)]
            tried += 1
            inputs = [list(values) for values in valid]
            inputs[index][element] = bad
            refusal = (f.refusal(bad) if f.refusal else None) or (
                f"Input parameter [{f.name}] holds a value that is not finite")
            sim.clear_journal()
            with pytest.raises(ValueError) as refused:
                entry.call(parts, inputs)
            where = f"{f.name}[{element}] = {bad}"
            assert str(refused.value) == f"[norvax::qmo::{entry.operation}] {refusal}", where
            assert [field(e, "id") for e in sim.journal("rpc")] == entry.asked, where
            assert (sim.count("motion"), sim.count("gripper")) == (0, 0), where
    # The same call with every value valid is sent: the refusals above are the values'.
    sim.clear_journal()
    entry.call(parts, valid)
    assert sim.wait_for(entry.sent, 1, timeout_ms=30000)
    if name == "ToolAdd":
        parts.tool.Remove("Probe")
