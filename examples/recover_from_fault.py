"""Brings a robot back from a fault: clears a fault with ClearFault, and runs the automatic
recovery when the robot is in its recovery state (a joint beyond its limits).

    python3 recover_from_fault.py [serial] [whitelist ip,...]

A robot that needs neither is left as it is.
"""

import sys
import time

import norvaxqmo


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.01)


serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)
wait_until(lambda: any(robot.states().tcp_pose[3:]), 5, "the first states")
print("operational status:", robot.operational_status())

if robot.fault():
    # The robot's own log says what went wrong; it is also printed as it arrives.
    for line in robot.mu_log()[-5:]:
        print("robot log:", line)
    # Sends the request, then checks once a second: False when the fault is still there
    # after timeout_sec seconds.
    if not robot.ClearFault(timeout_sec=10):
        sys.exit("the fault did not clear; see the robot's log")
    print("fault cleared")

if robot.recovery():
    # Moves every joint that is beyond a limit back inside it, slowly, and returns once
    # the robot is at rest. The robot then needs a reboot.
    robot.RunAutoRecovery()
    info = robot.info()
    q = robot.states().q
    if not all(lo <= v <= hi for v, lo, hi in zip(q, info.q_min, info.q_max)):
        sys.exit("a joint is still beyond its limits")
    print("joints back within their limits:", [round(v, 3) for v in q])
    print("recovery done: reboot the robot")

print("operational status:", robot.operational_status())
