"""Reads and writes the robot's global variables, then runs a plan and follows it to its end.

    python3 plans_and_variables.py [serial] [whitelist ip,...]
"""

import sys
import time

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)


def wait_until(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.05)


# Global variables come back as int, float, str, Coord or lists of these.
variables = robot.global_variables()
for name, value in variables.items():
    print(f"{name} = {value!r}")

if "counter" in variables:
    robot.SetGlobalVariables({"counter": variables["counter"] + 1})
    print("counter is now", robot.global_variables()["counter"])

# Plans run in NRT_PLAN_EXECUTION, once the robot is enabled.
robot.Enable()
wait_until(lambda: robot.operational(False), 10, "the robot to become operational")
robot.SwitchMode(norvaxqmo.Mode.NRT_PLAN_EXECUTION)

plans = robot.plan_list()
print("plans:", plans)
if not plans:
    sys.exit("the robot has no plans")

try:
    robot.ExecutePlan(0)  # by position in plan_list(); ExecutePlan(name) works too
    wait_until(robot.busy, 5, "the plan to start")
    info = robot.plan_info()
    print(f"running {info.assigned_plan_name}: node {info.node_name}, "
          f"velocity scale {info.velocity_scale}")
    wait_until(lambda: not robot.busy(), 30, "the plan to finish")
    print("plan finished")
finally:
    # On the way out, also after Ctrl-C or a failure: a program that ends without it leaves
    # the robot moving until the robot's own heartbeat watchdog stops it, about 1 s later.
    robot.Stop()
