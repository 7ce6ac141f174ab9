"""Opens the gripper, closes it to 2 cm, then grasps with 10 N and releases.

    python3 gripper.py [serial] [whitelist ip,...]

Gripper commands need a control mode other than IDLE; they are sent at once, without an
answer: the gripper's states (width in m, force in N, moving) show what it does.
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
gripper = norvaxqmo.Gripper(robot)

wait_until(lambda: any(robot.states().tcp_pose[3:]), 5, "the first states")
if not robot.operational(False):
    robot.Enable()
    wait_until(lambda: robot.operational(False), 5, "the robot to be enabled")


def settle(what):
    # A command shows in the states a moment later: wait for the motion to start and end.
    time.sleep(0.1)
    wait_until(lambda: not gripper.moving(), 10, what)
    states = gripper.states()
    print(f"{what}: width {states.width:.4f} m of {states.max_width:.4f}, "
          f"force {states.force:.1f} N")
    return states


robot.SwitchMode(Mode.NRT_JOINT_POSITION)  # any mode but IDLE
try:
    gripper.Init()  # opens fully
    settle("initialised")

    gripper.Move(0.02, 0.05, 20.0)  # width m, velocity m/s, force limit N
    if abs(settle("moved").width - 0.02) > 1e-3:
        sys.exit("the gripper did not reach 2 cm")

    gripper.Grasp(10.0)  # closes until it holds something with this force
    settle("grasped")

    gripper.Move(gripper.states().max_width, 0.1, 20.0)  # release: open fully
    settle("released")
finally:
    # On the way out, also after Ctrl-C or a failure: the gripper and the robot stop here,
    # not on their last command.
    gripper.Stop()
    robot.Stop()
