"""Connects to a robot, prints its information and a few states, and exits.

    python3 print_robot.py [serial] [whitelist ip,...]
"""

import sys
import time

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)

info = robot.info()
for field in ("serial_num", "model_name", "software_ver", "DoF", "q_min", "q_max"):
    print(f"{field}: {getattr(info, field)}")

# states() holds zeros until the first sample has arrived; a TCP pose is never all zero.
deadline = time.monotonic() + 2.0
while not any(robot.states().tcp_pose):
    if time.monotonic() > deadline:
        sys.exit("no robot states within 2 s")
    time.sleep(0.01)

for _ in range(3):
    states = robot.states()
    print("q:", [round(v, 4) for v in states.q], "tcp_pose:", [round(v, 4) for v in states.tcp_pose])
    time.sleep(0.1)
print("mode:", robot.mode())
