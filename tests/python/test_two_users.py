"""A client beside programs of other users on one host: each case runs in a network namespace
of its own, as root there, and starts or becomes the other users as it says. Each has a
/dev/shm of its own, which must be empty when all its programs have stopped: data sharing
leaves its segments there."""

import os

import pytest

from sim_control import NOBODY, build_dir, run_in_own_namespace, user_readable_tools

ROOT = 0

pytestmark = pytest.mark.usefixtures("other_users")

# Every kind of traffic between the client and the stand-in, each with what shows it arrived.
# The stand-in runs as one user; the module is loaded first, then the process becomes the
# other.
_EVERY_KIND = r"""
import json, os, sys
import norvaxqmo
from sim_control import SimController, become, shared_memory_entries, wait_until
sim, urdf_dir, sim_user, client_user = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir], user=sim_user)
users = {"stand-in": os.stat(f"/proc/{controller._proc.pid}").st_uid}
become(client_user)
users["client"] = os.geteuid()
answers = {}

def ask(name, answered):
    try:
        answers[name] = answered()
    except Exception as error:
        answers[name] = str(error)

robot = norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])
ask("server states", lambda: wait_until(robot.connected, 10))
joints = [0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7]
controller.must("set joints " + " ".join(map(str, joints)))
ask("float data", lambda: wait_until(
    lambda: all(abs(a - b) < 1e-6 for a, b in zip(robot.states().q, joints)), 10))
ask("operations", lambda: robot.plan_list() is not None)
ask("string data", lambda: robot.primitive_states() is not None)
ask("heartbeat", lambda: controller.wait_for("heartbeat", 5, 10000))
controller.log(30, 4242, "beside another user")
ask("robot log", lambda: wait_until(
    lambda: any("beside another user" in line for line in robot.mu_log()), 10))
del robot
stopped = controller.close()
print("RESULT " + json.dumps([users, answers, stopped, shared_memory_entries()]), flush=True)
"""


@pytest.mark.parametrize("sim_user, client_user", [
    pytest.param(ROOT, NOBODY, id="client_of_a_user_beside_a_stand_in_of_root"),
    pytest.param(NOBODY, ROOT, id="client_of_root_beside_a_stand_in_of_a_user"),
])
def test_client_and_stand_in_of_two_users_get_every_kind_of_answer(sim_user, client_user):
    with user_readable_tools() as (sim, urdf_dir):
        result, output = run_in_own_namespace(_EVERY_KIND, sim, urdf_dir, sim_user, client_user)
    answered = {kind: True for kind in (
        "server states", "float data", "operations", "string data", "heartbeat", "robot log")}
    assert result == [{"stand-in": sim_user, "client": client_user}, answered, 0, []], output


# Another user's program writes on a topic that a reader of ours takes, with Fast DDS's data
# sharing, and changes its QoS once, then writes on (tests/cpp/middleware2/dds_peer.cpp). It
# stops before the stand-in, so that its segments are gone when /dev/shm is listed.
_WRITER = r"""
def start_writer(peer, mode, topic, user):
    import subprocess
    writer = subprocess.Popen([peer, mode, "--topic", topic], stdout=subprocess.PIPE, text=True,
                              user=user, group=user, extra_groups=[])
    # Fast DDS prints its own errors on standard output too. The writer gives up after 30 s
    # without a reader, and its output ends.
    changed = any(line.strip() == "changed" for line in writer.stdout)
    return writer, changed
"""

# The client's states topic: the foreign samples carry control mode 0, which the stand-in never
# reports, so the client's mode shows when it has taken one.
_FOREIGN_SHARING_STATES_WRITER = _WRITER + r"""
import json, sys
import norvaxqmo
from sim_control import SimController, shared_memory_entries, wait_until
sim, urdf_dir, peer, writer_user = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir])
robot = norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])
writer, changed = start_writer(peer, "sharing-states-writer",
                               "norvax_qmo/rt_states/Vemor4_123456", writer_user)
taken = wait_until(lambda: robot.mode() == norvaxqmo.Mode.UNKNOWN, 20)
heartbeats = controller.count("heartbeat")
result = {
    "changed": changed,
    "foreign sample taken": taken,
    "connected": robot.connected(),
    "answers": robot.plan_list() is not None,
    "heartbeat goes on": controller.wait_for("heartbeat", heartbeats + 5, 10000),
}
writer.terminate()
result["writer"] = writer.wait()
del robot
stopped = controller.close()
print("RESULT " + json.dumps([result, stopped, shared_memory_entries()]), flush=True)
"""


def test_another_users_data_sharing_writer_on_the_states_topic_leaves_the_client_connected():
    peer = os.path.join(build_dir(), "tests", "cpp", "middleware2", "mw_dds_peer")
    with user_readable_tools(peer) as (sim, urdf_dir, peer):
        result, output = run_in_own_namespace(_FOREIGN_SHARING_STATES_WRITER, sim, urdf_dir,
                                              peer, NOBODY)
    assert result == [{"changed": True, "foreign sample taken": True, "connected": True,
                       "answers": True, "heartbeat goes on": True, "writer": 0}, 0, []], output


# The stand-in's heartbeat reader, with no client: every heartbeat it counts is the foreign
# writer's. The stand-in must answer on and stop cleanly.
_FOREIGN_SHARING_HEARTBEAT_WRITER = _WRITER + r"""
import json, sys
from sim_control import SimController, shared_memory_entries
sim, urdf_dir, peer, writer_user = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir])
writer, changed = start_writer(peer, "sharing-heartbeat-writer",
                               "norvax_qmo/heartbeat/Vemor4_123456", writer_user)
result = {
    "changed": changed,
    "foreign heartbeats taken": controller.wait_for("heartbeat", 5, 10000),
    "answers": "heartbeats" in controller.status(),
}
result["heartbeats go on"] = controller.wait_for(
    "heartbeat", controller.count("heartbeat") + 5, 10000)
writer.terminate()
result["writer"] = writer.wait()
stopped = controller.close()
print("RESULT " + json.dumps([result, stopped, shared_memory_entries()]), flush=True)
"""


def test_another_users_data_sharing_writer_on_the_heartbeat_topic_leaves_the_stand_in_running():
    peer = os.path.join(build_dir(), "tests", "cpp", "middleware2", "mw_dds_peer")
    with user_readable_tools(peer) as (sim, urdf_dir, peer):
        result, output = run_in_own_namespace(_FOREIGN_SHARING_HEARTBEAT_WRITER, sim, urdf_dir,
                                              peer, NOBODY)
    assert result == [{"changed": True, "foreign heartbeats taken": True, "answers": True,
                       "heartbeats go on": True, "writer": 0}, 0, []], output
