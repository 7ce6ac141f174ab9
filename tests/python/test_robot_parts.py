"""The classes made from a Robot (FileIO, Gripper, Tool, Device, WorkCoord) against the
stand-in controller: conversions, refusals, reprs and lifetime."""

import gc
import weakref

import numpy as np
import pytest

import norvaxqmo
from sim_control import journal_field as field, wait_until

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"
CLASSES = [norvaxqmo.FileIO, norvaxqmo.Gripper, norvaxqmo.Tool, norvaxqmo.Device,
           norvaxqmo.WorkCoord]

pytestmark = pytest.mark.usefixtures("private_network")


# One controller and one Robot for the module: each case leaves the robot as it found it.
@pytest.fixture(scope="module")
def module_robot(module_sim):
    return norvaxqmo.Robot(SERIAL, LOOPBACK)


@pytest.fixture
def sim(module_sim):
    module_sim.clear_faults()
    module_sim.clear_journal()
    return module_sim


@pytest.fixture
def robot(sim, module_robot):
    return module_robot


def test_every_type_is_registered_in_order():
    expected = ["RobotInfo", "RobotStates", "PlanInfo", "GripperStates", "ToolParams", "JPos",
                "Coord", "Mode", "OperationalStatus", "CoordType", "Robot", "FileIO", "Gripper",
                "Tool", "Device", "Model", "WorkCoord"]
    if not hasattr(norvaxqmo, "Model"):  # bound by its own change
        expected.remove("Model")
    types = [name for name, value in vars(norvaxqmo).items() if isinstance(value, type)]
    assert types == expected
    for cls in CLASSES:
        assert cls.__module__ == "norvaxqmo"
        assert "norvaxqmo.Robot" in cls.__init__.__doc__
    assert "-> norvaxqmo.ToolParams" in norvaxqmo.Tool.params.__doc__
    assert "-> norvaxqmo.GripperStates" in norvaxqmo.Gripper.states.__doc__
    assert "Dict[str, Union[int, float]]" in norvaxqmo.Device.Command.__doc__


def test_reprs_and_closed_instances(robot):
    for cls in CLASSES:
        made = cls(robot)
        assert repr(made) == f"<norvaxqmo.{cls.__name__}>"
        with pytest.raises(AttributeError):
            made.anything = 1


def test_none_for_a_class_parameter_sends_nothing(sim, robot):
    for cls in CLASSES:
        with pytest.raises(RuntimeError) as exc:
            cls(None)
        assert str(exc.value) == ""
    tool = norvaxqmo.Tool(robot)
    sim.clear_journal()
    for change in (tool.Add, tool.Update):
        with pytest.raises(RuntimeError) as exc:
            change("Gripper", None)
        assert str(exc.value) == ""
    assert sim.count("rpc") == 0


def test_tools_and_their_parameters(sim, robot):
    tool = norvaxqmo.Tool(robot)
    params = norvaxqmo.ToolParams()
    params.mass = 1.5
    params.tcp_location = [0, 0, 0.12, 1, 0, 0, 0]
    tool.Add("Gripper", params)
    assert tool.list() == ["Flange", "Gripper"]
    assert tool.exist("Gripper") and not tool.exist("gripper")

    current, named = tool.params(), tool.params("Gripper")
    assert isinstance(current, norvaxqmo.ToolParams)
    assert current.mass == 0.0 and named.mass == 1.5
    assert list(named.tcp_location) == pytest.approx([0, 0, 0.12, 1, 0, 0, 0])
    # The form without a name is tried first: no name sends 34, a name 36 and then 35.
    sim.clear_journal()
    tool.params()
    tool.params("Gripper")
    assert [line.split()[2] for line in sim.journal("rpc")] == ["id=34", "id=36", "id=35"]

    tool.Switch("Gripper")
    assert tool.name() == "Gripper"
    with pytest.raises(RuntimeError, match=r"^\[norvax::qmo::Tool::Remove\] Removing \[Flange\] "
                                           r"is not allowed$"):
        tool.Remove("Flange")
    tool.Remove("Gripper")
    assert tool.name() == "Flange"


def test_work_coordinates_take_seven_values(sim, robot):
    coords = norvaxqmo.WorkCoord(robot)
    sim.clear_journal()
    with pytest.raises(TypeError):
        coords.Add("Table", [0, 0, 0, 1, 0, 0])
    assert sim.count("rpc") == 0
    coords.Add("Table", (1, 0, 0, 1, 0, 0, 0))
    pose = coords.pose("Table")
    assert pose == [1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]
    assert all(isinstance(v, float) for v in pose)
    assert coords.list() == ["Table"] and coords.exist("Table")
    with pytest.raises(RuntimeError, match=r"WorkCoord::Remove\] The specified work coordinate "
                                           r"\[table\] does not exist"):
        coords.Remove("table")
    coords.Remove("Table")


@pytest.mark.parametrize("params, names, values", [
    ({"b": 0.5, "a": 10}, '["a" "b"]', "[10 0.5]"),
    ({"a": 1, "B": 2}, '["B" "a"]', "[2 1]"),
    # Beyond the 32-bit range an integer is taken as a double.
    ({"x": 2**33}, '["x"]', "[8.58993e+09]"),
    ({"t": True}, '["t"]', "[1]"),
    # int comes before double in the converting pass: a NumPy float32 is truncated.
    ({"f": np.float32(2.75)}, '["f"]', "[2]"),
    ({}, "[]", "[]"),
], ids=["mixed", "key-order", "large", "bool", "float32", "empty"])
def test_device_command_conversions(sim, robot, params, names, values):
    device = norvaxqmo.Device(robot)
    device.Command("Conveyor", params)
    (line,) = sim.journal("rpc:42")
    assert (field(line, "strings"), field(line, "floats")) == (names, values)


def test_devices_list_enable_and_refusals(sim, robot):
    device = norvaxqmo.Device(robot)
    devices = device.list()
    assert list(devices.items()) == [("Camera", False), ("Conveyor", True)]
    device.Enable("Camera")
    assert device.list()["Camera"] is True
    device.Disable("Camera")
    sim.clear_journal()
    for bad in ({"s": "text"}, [("a", 1)], {"n": None}):
        with pytest.raises(TypeError):
            device.Command("Conveyor", bad)
    with pytest.raises(RuntimeError, match=r"^\[norvax::qmo::Device::Command\] The specified "
                                           r"device \[Camera\] is not enabled yet$"):
        device.Command("Camera", {"zoom": 2})
    with pytest.raises(RuntimeError, match=r"Device::Disable\] The specified device \[Lamp\]"):
        device.Disable("Lamp")
    assert "rpc id=42" not in " ".join(sim.journal("rpc"))


def stop_until_delivered(sim, gripper):
    """Stops until both commands of one Stop reach the controller; returns their journal
    entries. Gripper commands go best effort on an asynchronous writer that keeps one sample:
    lost until the controller's reader has matched, and under heavy load the second can
    replace the first before it leaves."""
    for _ in range(50):
        sim.clear_journal()
        gripper.Stop()
        if sim.wait_for("gripper", 2, timeout_ms=200):
            return sim.journal("gripper")
    return []


def test_gripper_in_idle_only_stops(sim, robot):
    gripper = norvaxqmo.Gripper(robot)
    stop = stop_until_delivered(sim, gripper)
    assert [field(line, "control_mode") for line in stop] == ["2", "0"]
    assert {field(line, "width") for line in stop} == {"0"}

    sim.clear_journal()
    for call, args in ((gripper.Init, ()), (gripper.Grasp, (10.0,)),
                       (gripper.Move, (0.05, 0.1, 20))):
        with pytest.raises(RuntimeError, match=r"^\[norvax::qmo::Gripper::\w+\] Gripper control "
                                               r"is not supported in IDLE mode$"):
            call(*args)
    # Whatever arrives behind them is the Stop's: the refused commands sent nothing.
    gripper.Stop()
    assert sim.wait_for("gripper", 1)
    assert {field(line, "control_mode") for line in sim.journal("gripper")} <= {"2", "0"}
    assert gripper.moving() is False
    assert isinstance(gripper.states(), norvaxqmo.GripperStates)


def test_upload_and_its_refusals(sim, robot, tmp_path):
    file_io = norvaxqmo.FileIO(robot)
    content = bytes((i * 7) % 26 + 97 for i in range(25000))
    (tmp_path / "traj.txt").write_bytes(content)
    file_io.UploadTrajFile(str(tmp_path), "traj.txt")
    assert [field(line, "ints") for line in sim.journal("rpc:60")] == [
        "[1]", "[2]", "[3]", "[-1 25000]"]
    assert sim.files() == {"traj.txt": 25000}
    assert sim.file("traj.txt") == content

    sim.clear_journal()
    with pytest.raises(ValueError) as exc:
        file_io.UploadTrajFile(str(tmp_path), "missing.txt")
    assert str(exc.value) == ("[norvax::qmo::FileIO::UploadTrajFile] Failed to load the specified "
                              f"file [{tmp_path}/missing.txt]")
    with pytest.raises(ValueError) as exc:
        file_io.UploadTrajFile(str(tmp_path), "")
    assert str(exc.value) == ("[norvax::qmo::FileIO::UploadTrajFile] Failed to load the specified "
                              f"file [{tmp_path}/]")
    assert sim.count("rpc") == 0

    # The name goes to the robot as given; the robot decides what it accepts.
    (tmp_path / "sub").mkdir()
    file_io.UploadTrajFile(str(tmp_path / "sub"), "../traj.txt")
    assert field(sim.journal("rpc:60")[-1], "long") == '"../traj.txt"'
    assert sim.file("../traj.txt") == content


def test_objects_keep_working_without_the_robot(sim):
    # A second client of the same controller, all of its own.
    robot = norvaxqmo.Robot(SERIAL, LOOPBACK)
    tool = norvaxqmo.Tool(robot)
    gripper = norvaxqmo.Gripper(robot)
    gone = weakref.ref(robot)
    del robot
    gc.collect()
    assert gone() is None
    assert tool.list() == ["Flange"]
    sim.set("gripper", 0, 7, 0.09, 0)
    assert wait_until(lambda: abs(gripper.states().max_width - 0.09) < 1e-6)
    sim.set("gripper", 0.1, 0, 0.1, 0)
