"""Makes the joints softer, then moves one joint in NRT_JOINT_IMPEDANCE mode: the robot
follows the target like a spring and damper, so it yields when pushed.

    python3 joint_impedance.py [serial] [whitelist ip,...]

Control parameters belong to a mode and are set after switching to it: joint impedance
(SetJointImpedance) in the joint-impedance modes; Cartesian impedance, the maximum contact
wrench, the null space and force control in the Cartesian motion-force modes.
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
info = robot.info()
dof = info.DoF

wait_until(lambda: any(robot.states().tcp_pose[3:]), 5, "the first states")
if not robot.operational(False):
    robot.Enable()
    wait_until(lambda: robot.operational(False), 5, "the robot to be enabled")
start = robot.states().q
target = list(start)
target[-1] += 0.2 if start[-1] + 0.2 < info.q_max[-1] else -0.2  # the last joint, 0.2 rad


def reached():
    q = robot.states().q
    return all(abs(a - b) < 1e-3 for a, b in zip(q, target)) and robot.stopped()


robot.SwitchMode(Mode.NRT_JOINT_IMPEDANCE)
try:
    # Stiffness in Nm/rad, at most the nominal one (info.K_q_nom); damping ratios 0.3 to 0.8.
    stiffness = [0.3 * k for k in info.K_q_nom]
    damping = [0.7] * dof
    robot.SetJointImpedance(stiffness, damping)
    print("joint stiffness:", [round(k) for k in stiffness])

    robot.SendJointPosition(target, [0.0] * dof, [0.0] * dof, [0.5] * dof, [1.0] * dof)
    wait_until(reached, 20, "the target")
    print("reached:", [round(v, 4) for v in robot.states().q])

    # Cartesian parameters, in the Cartesian mode: stiffness per axis (N/m, then Nm/rad, at
    # most info.K_x_nom) and the largest contact wrench the robot may apply (N, then Nm).
    robot.SwitchMode(Mode.NRT_CARTESIAN_MOTION_FORCE)
    robot.SetCartesianImpedance([0.5 * k for k in info.K_x_nom], [0.7] * 6)
    robot.SetMaxContactWrench([20.0, 20.0, 20.0, 5.0, 5.0, 5.0])
    print("Cartesian stiffness:", [round(k) for k in [0.5 * k for k in info.K_x_nom]])
finally:
    # On the way out, also after Ctrl-C or a failure: a program that ends without it leaves
    # the robot moving until the robot's own heartbeat watchdog stops it, about 1 s later.
    robot.Stop()
