"""Model against the stand-in controller: arguments, NumPy results, errors, reachability."""

import os
import time

import numpy as np
import pytest

import norvaxqmo

LOOPBACK = ["127.0.0.1"]
SERIAL = "Vemor4-123456"
Q = [0.3, -0.7, 1.1, 0.9, -0.4, 1.3, 0.2]
DQ = [0.5, -1.0, 0.7, 1.2, -0.3, 0.8, -1.4]

pytestmark = pytest.mark.usefixtures("private_network")


@pytest.fixture
def robot(sim):
    return norvaxqmo.Robot(SERIAL, LOOPBACK)


def gravity_torques(robot, *gravity, **kw):
    model = norvaxqmo.Model(robot, *gravity, **kw)
    model.Update(Q, DQ)
    return model.g()


def test_default_gravity_points_down_at_9_81(robot):
    default = gravity_torques(robot)
    assert np.allclose(default, gravity_torques(robot, [0.0, 0.0, -9.81]), rtol=0, atol=1e-12)
    # Gravity torques scale with gravity.
    assert np.allclose(gravity_torques(robot, [0, 0, -9.8]), default * 9.8 / 9.81,
                       rtol=1e-12, atol=1e-12)
    assert not np.allclose(gravity_torques(robot, [0, 0, -9.8]), default)


@pytest.mark.parametrize("gravity", [
    [0, 0, -9.8],
    (0.0, 0.0, -9.8),
    np.array([0.0, 0.0, -9.8]),
    np.array([[0.0], [0.0], [-9.8]]),
    np.array([0, 0, -9.8], dtype=np.float32),
], ids=["int_list", "tuple", "array", "column", "float32"])
def test_gravity_shapes_accepted(robot, gravity):
    expected = gravity_torques(robot, [0.0, 0.0, -9.8])
    assert np.allclose(gravity_torques(robot, gravity_vector=gravity), expected, rtol=1e-6)


@pytest.mark.parametrize("gravity", [
    np.array([[0.0, 0.0, -9.8]]),
    [0.0, 0.0, -9.8, 0.0],
    "down",
], ids=["row", "four", "text"])
def test_other_gravity_shapes_match_no_overload(robot, gravity):
    with pytest.raises(TypeError):
        norvaxqmo.Model(robot, gravity)


def test_results_are_read_only_float64_arrays_of_their_own(robot):
    model = norvaxqmo.Model(robot)
    model.Update(Q, DQ)
    shapes = {"J": (6, 7), "dJ": (6, 7), "M": (7, 7), "C": (7, 7), "g": (7,), "c": (7,)}
    for name, shape in shapes.items():
        args = ("flange",) if name in ("J", "dJ") else ()
        first = getattr(model, name)(*args)
        second = getattr(model, name)(*args)
        assert first.shape == shape and first.dtype == np.float64, name
        assert not first.flags.writeable, name
        assert first is not second and not np.shares_memory(first, second), name
        with pytest.raises(ValueError, match="read-only"):
            first[0] = 1.0
    m = model.M()
    assert m.strides == (8, 8 * 7)  # column-major
    assert np.allclose(m, m.T)
    assert np.allclose(model.C() @ np.array(DQ), model.c())


def test_errors_carry_their_texts(robot):
    model = norvaxqmo.Model(robot)
    with pytest.raises(IndexError, match=r"^\[norvax::qmo::Model::J\] The specified link name "
                                         r"does not exist$"):
        model.J("tool")
    with pytest.raises(IndexError, match=r"^\[norvax::qmo::Model::dJ\] the specified link_name"):
        model.dJ("nowhere")
    with pytest.raises(ValueError, match=r"\[velocities\] does not match robot DoF"):
        model.Update(Q, DQ[:6])
    with pytest.raises(ValueError, match=r"Failed to load template URDF at \[/nonexistent/a.urdf\]"):
        model.SyncURDF("/nonexistent/a.urdf")
    with pytest.raises(TypeError):
        model.reachable([0.3, 0.0, 0.5, 1.0, 0.0, 0.0], Q, True)
    with pytest.raises(RuntimeError) as none_robot:
        norvaxqmo.Model(None)
    assert str(none_robot.value) == ""
    assert repr(model) == "<norvaxqmo.Model>"


def test_sync_refuses_a_template_it_cannot_write_back_as_it_was(sim, robot, tmp_path, capfd):
    model = norvaxqmo.Model(robot)
    path = tmp_path / "arm.urdf"
    # tinyxml2 ends the document type at its first '>' and keeps "&len;" as text.
    text = (b'<?xml version="1.0"?>\n<!DOCTYPE robot [<!ENTITY len "0.5">]>\n'
            b'<robot name="arm"><joint name="joint1" type="revolute">'
            b'<origin xyz="0 0 0.1" rpy="0 0 0"/><limit lower="-&len;" upper="&len;"/>'
            b'</joint></robot>\n')
    path.write_bytes(text)
    sim.clear_journal()
    with pytest.raises(ValueError) as refused:
        model.SyncURDF(str(path))
    assert str(refused.value) == (
        f"[norvax::qmo::Model::SyncURDF] Failed to load template URDF at [{path}]")
    assert "Error loading template URDF\n" in capfd.readouterr().err
    assert sim.count("rpc:5") == 0
    assert path.read_bytes() == text


# The user's program as another user, beside a stand-in of the same user's in a network
# namespace of their own. The module is loaded first, then the process gives up root, so that
# only the save itself meets the user's rights.
_SYNC_AS_USER = r"""
import json, sys
import norvaxqmo
from sim_control import SimController, become
sim, urdf_dir, uid, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir], user=uid)
become(uid)
try:
    norvaxqmo.Model(norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])).SyncURDF(path)
    result = None
except Exception as error:
    result = str(error)
print("RESULT " + json.dumps([result, controller.close()]), flush=True)
"""

USER = 65534  # nobody, nogroup
ROOT = 0
TEMPLATE = (b'<?xml version="1.0"?>\n<robot name="arm">\n  <joint name="joint1" type="revolute">\n'
            b'    <origin xyz="9 9 9" rpy="8 8 8"/>\n  </joint>\n</robot>\n')


IN_PLACE, RENAMED, REFUSED = "written in place", "renamed over", "refused"


@pytest.mark.parametrize("directory_owner, directory_mode, file_owner, file_mode, save", [
    pytest.param(ROOT, 0o755, USER, 0o644, IN_PLACE,
                 id="own_file_in_a_directory_the_user_cannot_write"),
    pytest.param(ROOT, 0o1777, ROOT, 0o666, IN_PLACE, id="roots_file_in_a_sticky_directory"),
    pytest.param(USER, 0o755, ROOT, 0o666, IN_PLACE, id="roots_file_in_the_users_own_directory"),
    pytest.param(ROOT, 0o1777, USER, 0o644, RENAMED, id="own_file_in_a_sticky_directory"),
    # A write takes set-user-ID and set-group-ID off a file of a user's.
    pytest.param(USER, 0o755, USER, 0o2775, RENAMED, id="own_set_group_id_file"),
    pytest.param(USER, 0o755, USER, 0o4755, RENAMED, id="own_set_user_id_file"),
    # The directory would let the user replace it.
    pytest.param(USER, 0o755, USER, 0o444, REFUSED, id="own_read_only_file"),
])
def test_sync_as_a_user_saves_the_template_as_the_user_may(other_users, directory_owner,
                                                           directory_mode, file_owner, file_mode,
                                                           save):
    """Where a new file could not be the template in all but its text, the template itself is
    written, as an editor saves it: the sync succeeds and the file stays whose it was. A file
    the user may not write is refused and stays as it was."""
    import shutil
    import tempfile

    from sim_control import run_in_own_namespace, user_readable_tools

    directory = tempfile.mkdtemp(prefix="norvax-user-sync-", dir="/tmp")
    try:
        path = os.path.join(directory, "arm.urdf")
        with open(path, "wb") as f:
            f.write(TEMPLATE)
        os.chown(path, file_owner, file_owner)
        os.chmod(path, file_mode)
        os.chown(directory, directory_owner, directory_owner)
        os.chmod(directory, directory_mode)
        before = os.stat(path)

        with user_readable_tools() as (sim, urdf_dir):
            result, output = run_in_own_namespace(_SYNC_AS_USER, sim, urdf_dir, USER, path)
        # The exception if any, and the stand-in stopped cleanly.
        error = (f"[norvax::qmo::Model::SyncURDF] Failed to save updated URDF to [{path}]"
                 if save == REFUSED else None)
        assert result == [error, 0], output

        after = os.stat(path)
        with open(path, "rb") as f:
            text = f.read()
        if save == REFUSED:
            assert text == TEMPLATE
        else:
            assert b'<origin xyz="0 0 0.1550" rpy="0 0 0"/>' in text
        assert (after.st_ino == before.st_ino) == (save != RENAMED)
        assert (after.st_uid, after.st_gid, oct(after.st_mode)) == (
            before.st_uid, before.st_gid, oct(before.st_mode))
        assert os.listdir(directory) == ["arm.urdf"]
    finally:
        shutil.rmtree(directory)


def test_duskglade_is_refused(sim_factory):
    sim_factory("Duskglade-123456")
    robot = norvaxqmo.Robot("Duskglade-123456", LOOPBACK)
    with pytest.raises(RuntimeError, match=r"^\[norvax::qmo::Model\] Duskglade is not supported$"):
        norvaxqmo.Model(robot)


def test_reachable_answers_a_flag_and_joint_positions(sim, robot):
    model = norvaxqmo.Model(robot)
    sim.clear_journal()
    result = model.reachable([0.3, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0], Q, False)
    assert isinstance(result, tuple) and isinstance(result[0], bool)
    assert isinstance(result[1], list) and len(result[1]) == 7
    assert "ints=[0]" in sim.journal("rpc:10")[0]


def test_urdf_beyond_the_bounds_fails_the_reload_and_the_model_stays(sim, robot, tmp_path):
    model = norvaxqmo.Model(robot)
    model.Update(Q, DQ)
    before = model.J("flange")
    served = tmp_path / "served.urdf"
    served.write_text('<robot name="r">' + "<a>" * 100000 + "</a>" * 100000 + "</robot>")
    sim.must(f"urdf {served}")
    for _ in range(3):
        with pytest.raises(RuntimeError) as refused:
            model.Reload()
        # 700 KB may miss the 2 s reply wait on a loaded machine: the refusal is what counts.
        if str(refused.value) != "[norvax::qmo::Model] Failed to sync robot model data from server":
            break
        time.sleep(3)
    assert str(refused.value) == ("[norvax::qmo::Model] Failed to parse the URDF obtained from "
                                  "server: URDF elements are nested deeper than 64 levels")
    assert np.array_equal(model.J("flange"), before)


def test_tool_names_taken_by_the_urdf_raise_value_error(sim, robot, tmp_path):
    urdf_dir = os.path.join(os.path.dirname(__file__), "..", "..", "sim", "urdf")
    with open(os.path.join(urdf_dir, "vemor4.urdf")) as f:
        arm = f.read()
    side = ('<joint name="{joint}" type="fixed"><parent link="link2"/><child link="{link}"/>'
            '<origin xyz="0.05 0 0.1" rpy="0 0 0"/></joint><link name="{link}"/></robot>')
    sim.must("tool Gripper 1.5 0.01 -0.02 0.08 0.004 0.005 0.002 0.0003 -0.0002 0.0001 "
             "0.02 0 0.1 0.5 0.5 0.5 0.5")
    served = tmp_path / "served.urdf"
    for joint, link, text in [
        ("camera_mount", "tool", "Body name: tool already exists."),
        ("tool_joint", "camera", "Joint name: tool_joint already exists."),
    ]:
        served.write_text(arm.replace("</robot>", side.format(joint=joint, link=link)))
        sim.must(f"urdf {served}")
        with pytest.raises(ValueError) as refused:
            norvaxqmo.Model(robot)
        assert str(refused.value) == text


def test_model_outlives_its_robot_object(sim):
    model = norvaxqmo.Model(norvaxqmo.Robot(SERIAL, LOOPBACK))
    model.Reload()
    assert model.M().shape == (7, 7)


def test_print_model_example(sim):
    import os
    import subprocess
    import sys

    sim.set("joints", *Q)
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "print_model.py")
    result = subprocess.run([sys.executable, example, SERIAL], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    # The client's own log lines come first.
    lines = result.stdout.splitlines()
    q_line = next(line for line in lines if line.startswith("q: ["))
    assert [float(v) for v in q_line[4:-1].split()] == pytest.approx(Q, abs=1e-4)
    j_at = lines.index("J(flange), rows vx vy vz wx wy wz:")
    m_at = lines.index("M:")
    assert m_at - j_at - 1 == 6
    assert all(line.startswith((" [", "[[")) for line in lines[m_at + 1:m_at + 8])
    assert lines[m_at + 7].endswith("]]")
