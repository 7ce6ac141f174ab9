"""Moves the TCP 5 cm up in a straight line in NRT_CARTESIAN_MOTION_FORCE mode, waits until
the robot reports it there, then comes back down.

    python3 move_cartesian.py [serial] [whitelist ip,...]

Poses are [x y z qw qx qy qz] in the robot's base frame, metres and a unit quaternion.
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

# States arrive a moment after connecting: a pose with a zero quaternion is no sample yet.
wait_until(lambda: any(robot.states().tcp_pose[3:]), 5, "the first states")
if not robot.operational(False):
    robot.Enable()
    wait_until(lambda: robot.operational(False), 5, "the robot to be enabled")


def move_to(pose):
    # No contact force wanted: a zero wrench. The four limits bound the straight-line
    # motion: linear m/s and m/s², angular rad/s and rad/s²; each must be above 0.
    robot.SendCartesianMotionForce(pose, [0.0] * 6, max_linear_vel=0.1, max_angular_vel=0.5,
                                   max_linear_acc=0.5, max_angular_acc=1.0)

    def reached():
        tcp = robot.states().tcp_pose
        return all(abs(a - b) < 1e-3 for a, b in zip(tcp[:3], pose[:3])) and robot.stopped()

    wait_until(reached, 20, f"the TCP at {[round(v, 4) for v in pose[:3]]}")
    print("TCP at", [round(v, 4) for v in robot.states().tcp_pose])


start = list(robot.states().tcp_pose)
print("TCP starts at", [round(v, 4) for v in start])
above = list(start)
above[2] += 0.05  # 5 cm up, same orientation
robot.SwitchMode(Mode.NRT_CARTESIAN_MOTION_FORCE)
try:
    move_to(above)
    move_to(start)
finally:
    # On the way out, also after Ctrl-C or a failure: a program that ends without it leaves
    # the robot moving until the robot's own heartbeat watchdog stops it, about 1 s later.
    robot.Stop()  # back to IDLE
