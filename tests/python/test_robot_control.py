"""Robot control and motion commands from Python: argument conversion, defaults, overload
choice and exception mapping, checked against what the stand-in controller received."""

import re

import pytest

import norvaxqmo
from norvaxqmo import Mode
from sim_control import enter_mode, journal_field as field, wait_until

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"

pytestmark = pytest.mark.usefixtures("private_network")


@pytest.fixture
def sim(enabled_sim):
    return enabled_sim


@pytest.fixture
def robot(sim):
    robot = norvaxqmo.Robot(SERIAL, LOOPBACK)
    sim.clear_journal()
    return robot


def numbers(entry, key):
    return [float(v) for v in field(entry, key).strip("[]").split()]


def mode_requests(sim):
    return [int(numbers(entry, "ints")[0]) for entry in sim.journal("rpc:7")]


def test_switch_mode_takes_only_a_mode(sim, robot):
    with pytest.raises(TypeError):
        robot.SwitchMode(6)
    with pytest.raises(TypeError):
        robot.SwitchMode(mode=Mode.NRT_JOINT_POSITION)  # positional only
    with pytest.raises(RuntimeError) as refused:
        robot.SwitchMode(None)
    assert str(refused.value) == ""
    assert sim.count("rpc") == 0

    robot.SwitchMode(Mode.NRT_JOINT_POSITION)
    # Sent again 5 ms later while the states do not yet show the new mode (a loaded machine).
    sent = mode_requests(sim)
    assert 1 <= len(sent) <= 6 and set(sent) == {6}
    assert robot.mode() == Mode.NRT_JOINT_POSITION


def test_native_exceptions_keep_their_text(sim, robot):
    # std::invalid_argument becomes ValueError, std::logic_error RuntimeError.
    with pytest.raises(ValueError, match=re.escape(
            "[norvax::qmo::Robot::SwitchMode] Invalid control mode input")):
        robot.SwitchMode(Mode.UNKNOWN)
    with pytest.raises(RuntimeError, match=re.escape(
            "[norvax::qmo::Robot::SendJointPosition] Robot is not in an applicable control mode")):
        robot.SendJointPosition([0.0] * 7, [0.0] * 7, [0.0] * 7, [0.5] * 7, [1.0] * 7)
    # None for a bool is False, which a Vemor4 refuses as a logic error.
    with pytest.raises(RuntimeError, match="only available to medical robots"):
        robot.Brake(None)
    with pytest.raises(TypeError):
        robot.Brake("yes")
    assert sim.count("rpc") == 0


def test_send_cartesian_motion_force_defaults(sim, robot):
    enter_mode(robot, Mode.NRT_CARTESIAN_MOTION_FORCE)
    robot.SendCartesianMotionForce([0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0])
    robot.SendCartesianMotionForce((0, 0, 1, 1, 0, 0, 0), max_angular_acc=3)
    assert sim.wait_for("motion", 2)
    first, second = sim.journal("motion")
    assert numbers(first, "wrench") == [0.0] * 6
    assert [float(field(first, k)) for k in (
        "max_linear_vel", "max_angular_vel", "max_linear_acc", "max_angular_acc")] == [
            0.5, 1.0, 2.0, 5.0]
    assert (field(first, "seq"), field(second, "seq")) == ("1", "2")
    assert float(field(second, "max_angular_acc")) == 3.0
    with pytest.raises(TypeError):
        robot.SendCartesianMotionForce([0.0] * 6)
    with pytest.raises(TypeError):
        robot.SendCartesianMotionForce("abcdefg")
    with pytest.raises(ValueError, match="must be greater than 0"):
        robot.SendCartesianMotionForce([0.0] * 7, max_linear_vel=0.0)


def test_send_joint_position_reaches_the_target(sim, robot):
    enter_mode(robot, Mode.NRT_JOINT_POSITION)
    target = [q + 0.05 for q in robot.states().q]
    robot.SendJointPosition(target, [0.0] * 7, [0.0] * 7, [1.0] * 7, [2.0] * 7)
    assert sim.wait_for("motion", 1)
    (entry,) = sim.journal("motion")
    assert numbers(entry, "position") == pytest.approx(target, abs=1e-6)
    with pytest.raises(ValueError, match=re.escape(
            "Size of input vector [velocities] does not match robot DoF")):
        robot.SendJointPosition(target, [0.0] * 6, [0.0] * 7, [1.0] * 7, [2.0] * 7)
    with pytest.raises(TypeError):
        robot.SendJointPosition(positions=target)


@pytest.mark.parametrize("call", [
    lambda r: r.SetVelocityScale(scale=50),
    lambda r: r.SetVelocityScale(50.0),
    lambda r: r.SetVelocityScale(-1),
    lambda r: r.SetVelocityScale(2**32),
    lambda r: r.ClearFault(timeout_sec="1"),
], ids=["keyword", "float", "negative", "too-large", "text"])
def test_unsigned_parameters_refuse_what_does_not_fit(sim, robot, call):
    with pytest.raises(TypeError):
        call(robot)
    assert sim.count("rpc") == 0


def test_velocity_scale_and_clear_fault(sim, robot):
    enter_mode(robot, Mode.NRT_PLAN_EXECUTION)
    robot.SetVelocityScale(100)
    with pytest.raises(ValueError, match=re.escape("cannot exceed 100%")):
        robot.SetVelocityScale(101)
    assert [numbers(e, "ints") for e in sim.journal("rpc:20")] == [[100.0]]
    assert robot.ClearFault(timeout_sec=0) is False
    assert robot.ClearFault(0) is False
    assert sim.count("rpc:2") == 2


def test_queries_return_plain_values(sim, robot):
    assert robot.operational() is True
    assert robot.operational(verbose=False) is True
    assert robot.operational_status() == norvaxqmo.OperationalStatus.READY
    for query in (robot.stopped, robot.busy, robot.fault, robot.reduced, robot.recovery,
                  robot.estop_released, robot.enabling_button_pressed):
        assert isinstance(query(), bool)
    sim.set("safety", 72)
    assert wait_until(
        lambda: robot.operational_status() == norvaxqmo.OperationalStatus.NOT_ENABLED, 3)
    assert robot.operational(False) is False


def test_stop_and_enable(sim, robot):
    enter_mode(robot, Mode.NRT_JOINT_IMPEDANCE)
    robot.Stop()
    assert robot.mode() == Mode.IDLE
    robot.Enable()
    assert sim.count("rpc:1") == 1
    robot.RunAutoRecovery()  # not in recovery: a warning and nothing sent
    assert sim.count("motion") == 0


def test_commands_in_order_across_mode_switches_count_nothing_lost(sim, robot):
    # The client numbers its commands from 1 again after each switch; the stand-in counts
    # order within each run, so an ordered stream shows nothing lost or reordered.
    modes = [Mode.NRT_JOINT_POSITION, Mode.NRT_JOINT_IMPEDANCE, Mode.NRT_JOINT_POSITION]
    sent = 0
    for mode in modes:
        enter_mode(robot, mode)
        q = robot.states().q
        for _ in range(30):
            robot.SendJointPosition(q, [0.0] * 7, [0.0] * 7, [1.0] * 7, [2.0] * 7)
            sent += 1
        assert sim.wait_for("motion", sent)
    seqs = [int(field(entry, "seq")) for entry in sim.journal("motion")]
    assert seqs == list(range(1, 31)) * len(modes)
    status = sim.status()
    assert (status["motion_lost"], status["motion_reordered"]) == ("0", "0")
