"""Control parameters and digital I/O from Python: defaults, typed errors, what is sent."""

import pytest

import norvaxqmo
from sim_control import enter_mode, journal_field as field, wait_until

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"

pytestmark = pytest.mark.usefixtures("private_network")


@pytest.fixture
def robot(enabled_sim):
    return norvaxqmo.Robot(SERIAL, LOOPBACK)


def last_sent(sim, proc_id):
    return sim.journal(f"rpc:{proc_id}")[-1]


def test_joint_impedance_defaults_and_errors(enabled_sim, robot):
    enter_mode(robot, norvaxqmo.Mode.NRT_JOINT_IMPEDANCE)
    nominal = list(robot.info().K_q_nom)
    robot.SetJointImpedance(nominal)  # Z_q: seven 0.7
    assert field(last_sent(enabled_sim, 71), "floats") == (
        "[6000 6000 4200 4200 1500 1500 1500 0.7 0.7 0.7 0.7 0.7 0.7 0.7]")
    robot.SetJointImpedance(K_q=[0.0] * 7, Z_q=[0.3] * 7)
    with pytest.raises(ValueError, match=r"Input parameter \[Z_q\] contains value outside"):
        robot.SetJointImpedance(nominal, [0.81] * 7)
    with pytest.raises(ValueError, match=r"Size of input vector \[K_q\] does not match robot DoF"):
        robot.SetJointImpedance([1.0])
    enter_mode(robot, norvaxqmo.Mode.NRT_CARTESIAN_MOTION_FORCE)
    with pytest.raises(RuntimeError, match=r"SetJointImpedance\] Robot is not in an applicable"):
        robot.SetJointImpedance(nominal)
    assert len(enabled_sim.journal("rpc:71")) == 2


def test_cartesian_defaults(enabled_sim, robot):
    enter_mode(robot, norvaxqmo.Mode.NRT_CARTESIAN_MOTION_FORCE)
    robot.SetCartesianImpedance([100] * 6)
    assert field(last_sent(enabled_sim, 70), "floats") == (
        "[100 100 100 100 100 100 0.7 0.7 0.7 0.7 0.7 0.7]")
    robot.SetNullSpaceObjectives()
    assert field(last_sent(enabled_sim, 74), "floats") == "[0 0 0.5]"
    robot.SetNullSpaceObjectives(ref_positions_tracking=1.0)
    assert field(last_sent(enabled_sim, 74), "floats") == "[0 0 1]"
    robot.SetForceControlAxis([True, False, False, False, False, True])
    entry = last_sent(enabled_sim, 80)
    assert (field(entry, "ints"), field(entry, "floats")) == ("[1 0 0 0 0 1]", "[1 1 1]")
    robot.SetForceControlFrame(norvaxqmo.CoordType.TCP)
    entry = last_sent(enabled_sim, 81)
    assert (field(entry, "strings"), field(entry, "floats")) == ('["TCP"]', "[0 0 0 1 0 0 0]")
    robot.SetForceControlFrame(root_coord=norvaxqmo.CoordType.WORLD,
                               T_in_root=(0, 0, 0.1, 1, 0, 0, 0))
    entry = last_sent(enabled_sim, 81)
    assert (field(entry, "strings"), field(entry, "floats")) == ('["WORLD"]', "[0 0 0.1 1 0 0 0]")
    robot.SetMaxContactWrench([0.0] * 6)
    with pytest.raises(ValueError, match=r"\[max_wrench\] contains negative value"):
        robot.SetMaxContactWrench([1, 1, 1, 1, 1, -0.001])


def test_argument_types_are_checked_before_anything_is_sent(enabled_sim, robot):
    enter_mode(robot, norvaxqmo.Mode.NRT_CARTESIAN_MOTION_FORCE)
    enabled_sim.clear_journal()
    with pytest.raises(RuntimeError) as none_root:
        robot.SetForceControlFrame(None)
    assert str(none_root.value) == ""
    with pytest.raises(TypeError):
        robot.SetForceControlFrame(1)  # an integer is no CoordType
    with pytest.raises(TypeError):
        robot.SetCartesianImpedance([100] * 5)  # six values exactly
    with pytest.raises(TypeError):
        robot.SetMaxContactWrench(max_wrench=[0.0] * 6)  # positional only
    with pytest.raises(TypeError):
        robot.SetDigitalOutputs([-1], [True])  # unsigned port numbers
    assert enabled_sim.journal("rpc") == []


def test_passive_force_control_only_in_idle(enabled_sim, robot):
    robot.SetPassiveForceControl(True)
    assert field(last_sent(enabled_sim, 82), "ints") == "[1]"
    enter_mode(robot, norvaxqmo.Mode.NRT_PLAN_EXECUTION)
    with pytest.raises(RuntimeError, match=r"Robot is not in IDLE mode"):
        robot.SetPassiveForceControl(False)
    assert len(enabled_sim.journal("rpc:82")) == 1


def test_digital_outputs_and_inputs(enabled_sim, robot):
    robot.SetDigitalOutputs([0, 17], [True, False])
    assert field(last_sent(enabled_sim, 8), "ints") == "[1" + " -1" * 16 + " 0]"
    robot.WriteDigitalOutput([], [])
    assert field(last_sent(enabled_sim, 8), "ints") == "[-1" + " -1" * 17 + "]"
    with pytest.raises(ValueError, match=r"\[port_idx\] contains index number outside"):
        robot.SetDigitalOutputs([18], [True])
    with pytest.raises(ValueError, match=r"Input vectors must have the same size"):
        robot.SetDigitalOutputs([0, 1], [True])
    assert len(enabled_sim.journal("rpc:8")) == 2
    # The stand-in loops the outputs back to its inputs.
    assert wait_until(lambda: robot.digital_inputs()[0])
    inputs = robot.digital_inputs()
    assert len(inputs) == 18 and all(type(v) is bool for v in inputs)
    assert robot.ReadDigitalInput() == robot.digital_inputs()
