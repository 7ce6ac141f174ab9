"""A client beside programs of other users on one host: each case runs in a network namespace
of its own, as root there, and starts or becomes the other users as it says."""

import os

from sim_control import NOBODY, build_dir, run_in_own_namespace, user_readable_tools

# Every kind of traffic between the client and the stand-in, each with what shows it arrived.
# The module is loaded first, then the process gives up root.
_EVERY_KIND_AS_A_USER = r"""
import json, sys
import norvaxqmo
from sim_control import SimController, become, wait_until
sim, urdf_dir, client_user = sys.argv[1], sys.argv[2], int(sys.argv[3])
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir])
become(client_user)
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
print("RESULT " + json.dumps([answers, controller.close()]), flush=True)
"""


def test_client_of_a_user_beside_a_stand_in_of_root_gets_every_kind_of_answer():
    with user_readable_tools() as (sim, urdf_dir):
        result, output = run_in_own_namespace(_EVERY_KIND_AS_A_USER, sim, urdf_dir, NOBODY)
    answered = {kind: True for kind in (
        "server states", "float data", "operations", "string data", "heartbeat", "robot log")}
    assert result == [answered, 0], output


# Another user's program writes on the client's states topic with Fast DDS's data sharing and
# changes its QoS once. Its samples carry control mode 0, which the stand-in never reports: the
# client's mode shows when it has taken one.
_FOREIGN_SHARING_WRITER = r"""
import json, subprocess, sys
import norvaxqmo
from sim_control import SimController, wait_until
sim, urdf_dir, peer, writer_user = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
controller = SimController(exe=sim, extra_args=["--urdf-dir", urdf_dir])
robot = norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])
writer = subprocess.Popen(
    [peer, "sharing-states-writer", "--topic", "norvax_qmo/rt_states/Vemor4_123456"],
    stdout=subprocess.PIPE, text=True, user=writer_user, group=writer_user, extra_groups=[])
# Fast DDS prints its own errors on standard output too.
for line in writer.stdout:
    if line.strip() == "changed":
        break
taken = wait_until(lambda: robot.mode() == norvaxqmo.Mode.UNKNOWN, 20)
heartbeats = controller.count("heartbeat")
result = {
    "foreign sample taken": taken,
    "connected": robot.connected(),
    "answers": robot.plan_list() is not None,
    "heartbeat goes on": controller.wait_for("heartbeat", heartbeats + 5, 10000),
}
writer.terminate()
result["writer"] = writer.wait()
del robot
print("RESULT " + json.dumps([result, controller.close()]), flush=True)
"""


def test_another_users_data_sharing_writer_on_the_states_topic_leaves_the_client_connected():
    peer = os.path.join(build_dir(), "tests", "cpp", "middleware2", "mw_dds_peer")
    with user_readable_tools(peer) as (sim, urdf_dir, peer):
        result, output = run_in_own_namespace(_FOREIGN_SHARING_WRITER, sim, urdf_dir, peer,
                                              NOBODY)
    assert result == [{"foreign sample taken": True, "connected": True, "answers": True,
                       "heartbeat goes on": True, "writer": 0}, 0], output
