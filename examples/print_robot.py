"""Connects to a robot, prints its information and a few states, and exits."""

import sys
import time

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
robot = norvaxqmo.Robot(serial, ["127.0.0.1"])

info = robot.info()
for field in ("serial_num", "model_name", "software_ver", "DoF", "q_min", "q_max"):
    print(f"{field}: {getattr(info, field)}")

for _ in range(3):
    time.sleep(0.1)
    states = robot.states()
    print("q:", [round(v, 4) for v in states.q], "tcp_pose:", [round(v, 4) for v in states.tcp_pose])
print("mode:", robot.mode())
