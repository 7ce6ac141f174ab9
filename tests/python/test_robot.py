"""Robot against the stand-in controller: connection, information, states, log, errors."""

import re

import pytest

import norvaxqmo
from sim_control import wait_until

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"

# Every participant must stay inside a private network namespace (scripts/netns-run).
pytestmark = pytest.mark.usefixtures("private_network")


@pytest.fixture
def robot(sim):
    return norvaxqmo.Robot(SERIAL, LOOPBACK)


def test_connects_and_reports_the_robot(robot):
    assert robot.connected() is True
    info = robot.info()
    assert isinstance(info, norvaxqmo.RobotInfo)
    assert (info.serial_num, info.model_name, info.software_ver, info.DoF) == (
        SERIAL, "Vemor4", "v1.5.1", 7)
    assert list(info.K_x_nom) == [10000, 10000, 10000, 1500, 1500, 1500]
    assert robot.mode() == norvaxqmo.Mode.IDLE
    assert repr(robot) == "<norvaxqmo.Robot>"


def test_mode_is_what_the_robot_reports(sim, robot):
    # Automatic recovery (11) has no member of Mode but still comes back as a Mode.
    for reported, expected in [(10, norvaxqmo.Mode.NRT_CARTESIAN_MOTION_FORCE), (11, None),
                               (12, norvaxqmo.Mode.UNKNOWN), (1, norvaxqmo.Mode.IDLE)]:
        sim.set("mode", reported)
        if expected is None:
            assert wait_until(lambda: int(robot.mode()) == 11), reported
            assert isinstance(robot.mode(), norvaxqmo.Mode)
            assert robot.mode().name == "???"
        else:
            assert wait_until(lambda: robot.mode() == expected), reported


def test_no_attributes_beyond_the_members(robot):
    with pytest.raises(AttributeError):
        robot.serial = "Vemor4-1"


def test_states_are_new_copies(robot):
    assert wait_until(lambda: len(robot.states().q) == 7)
    first, second = robot.states(), robot.states()
    assert first is not second
    first.q[0] = 123.0
    assert robot.states().q[0] != 123.0


def test_whitelist_by_keyword_and_as_tuple(sim):
    robot = norvaxqmo.Robot(robot_sn=SERIAL, network_interface_whitelist=("127.0.0.1",))
    assert robot.connected()


def test_robot_log_lines(sim, robot):
    sim.log(30, 1205, "joint 3 near its limit")
    assert wait_until(lambda: len(robot.mu_log()) == 1)
    (line,) = robot.mu_log()
    robot.mu_log().clear()
    assert robot.mu_log() == [line]
    assert re.fullmatch(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] "
                        r"\[warning\] \[1205\] joint 3 near its limit", line)


def test_robot_log_lines_that_are_not_utf8_read_with_replacements(sim, robot):
    # Any peer may write the robot log, in any bytes: each line reads as Python's own
    # decoding with "replace" gives it, and the lines after it as sent.
    sent = [b"never \xff in UTF-8", b"cut off \xe2\x82 euro", b"overlong \xc0\xaf slash",
            b"good caf\xc3\xa9"]
    for text in sent:
        sim.must(f"loghex 20 0 {text.hex()}")
    assert wait_until(lambda: len(robot.mu_log()) == len(sent))
    assert [line.split("] [info] ", 1)[1] for line in robot.mu_log()] == [
        text.decode("utf-8", "replace") for text in sent]


@pytest.mark.parametrize("sent, kept", [
    # Each byte becomes a U+FFFD of three: as many as fit in 65536 bytes.
    (b"\xff" * 70000, "\ufffd" * 21845 + "... [48155 characters cut]"),
    (b"\xe2\x82\xac" * 21846, "\u20ac" * 21845 + "... [3 characters cut]"),
], ids=["not-utf8", "3-byte-characters"])
def test_robot_log_line_holds_at_most_65536_bytes_of_text(sim, robot, sent, kept):
    sim.must(f"loghex 30 7 {sent.hex()}")
    assert wait_until(lambda: len(robot.mu_log()) == 1)
    (line,) = robot.mu_log()
    assert line.split("] [warning] [7] ", 1)[1] == kept


def test_disconnection_is_reported(sim, robot):
    sim.states(False)
    assert wait_until(lambda: not robot.connected())
    sim.states(True)
    assert wait_until(lambda: robot.connected())


@pytest.mark.parametrize("serial, error, text", [
    ("Vemor4-12-34", ValueError,
     "[norvax::qmo::Robot] Format of the provided robot serial number [Vemor4-12-34] is invalid"),
    ("vemor4-1", RuntimeError, "[norvax::qmo::Robot] Robot model [vemor4] is not supported"),
])
def test_refused_serial_numbers(serial, error, text):
    with pytest.raises(error) as exc:
        norvaxqmo.Robot(serial, LOOPBACK)
    assert str(exc.value) == text


def test_wrong_version_is_a_runtime_error(sim):
    sim.set("version", "v1.5.0")
    with pytest.raises(RuntimeError, match=re.escape(
            "[norvax::qmo::Robot] Version of this client is incompatible with robot "
            "[Vemor4-123456]")):
        norvaxqmo.Robot(SERIAL, LOOPBACK)


def test_whitelist_must_be_a_list_of_strings():
    with pytest.raises(TypeError):
        norvaxqmo.Robot(SERIAL, "127.0.0.1")


def test_signature_names_the_arguments():
    # The whitelist defaults to an empty list. Not exercised by a call: participants are
    # only ever opened here with the loopback whitelist.
    doc = norvaxqmo.Robot.__init__.__doc__
    assert "robot_sn: str" in doc
    assert "network_interface_whitelist: List[str] = []" in doc
    assert "norvaxqmo.RobotInfo" in norvaxqmo.Robot.info.__doc__
