"""Enables the robot, moves one joint to a target in NRT_JOINT_POSITION mode and waits until
the robot reports it there.

    python3 move_joints.py [serial] [whitelist ip,...]
"""

import sys
import time

import norvaxqmo
from norvaxqmo import Mode


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.01)


serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)
dof = robot.info().DoF

# States arrive a moment after connecting: a pose with a zero quaternion is no sample yet.
wait_until(lambda: any(robot.states().tcp_pose[3:]), 5, "the first states")

if not robot.operational(False):
    robot.Enable()
    wait_until(lambda: robot.operational(False), 5, "the robot to be enabled")

start = robot.states().q
info = robot.info()
target = list(start)
# Move the first joint by 0.2 rad, away from its nearer limit.
step = 0.2 if start[0] + 0.2 < info.q_max[0] else -0.2
target[0] += step


def reached():
    q = robot.states().q
    return all(abs(a - b) < 1e-3 for a, b in zip(q, target)) and robot.stopped()


robot.SwitchMode(Mode.NRT_JOINT_POSITION)
try:
    robot.SendJointPosition(target, [0.0] * dof, [0.0] * dof, [0.5] * dof, [1.0] * dof)
    print("target:", [round(v, 4) for v in target])
    wait_until(reached, 20, "the target")
    print("reached:", [round(v, 4) for v in robot.states().q])
finally:
    # On the way out, also after Ctrl-C or a failure: a program that ends without it leaves
    # the robot moving until the robot's own heartbeat watchdog stops it, about 1 s later.
    robot.Stop()
print("mode:", robot.mode())
