"""Prints the flange Jacobian and the mass matrix of a robot at its current configuration.

    python3 print_model.py [serial] [whitelist ip,...]
"""

import sys
import time

import numpy as np

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)
model = norvaxqmo.Model(robot)  # gravity (0, 0, -9.81) in the robot's base frame

# states() holds zeros until the first sample has arrived; a TCP pose is never all zero.
deadline = time.monotonic() + 2.0
while not any(robot.states().tcp_pose):
    if time.monotonic() > deadline:
        sys.exit("no robot states within 2 s")
    time.sleep(0.01)

states = robot.states()
model.Update(states.q, states.dq)
np.set_printoptions(precision=4, suppress=True, linewidth=120)
print("q:", np.array(states.q))
print("J(flange), rows vx vy vz wx wy wz:")
print(model.J("flange"))
print("M:")
print(model.M())
