"""Uploads a trajectory file to the robot, where plans can use it.

    python3 upload_trajectory.py [serial] [whitelist ip,...] [file]

Without a file it writes a small example trajectory into a temporary directory first. The
upload needs the IDLE mode; a large file travels in pieces of 10 kB.
"""

import math
import os
import sys
import tempfile

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
path = sys.argv[3] if len(sys.argv) > 3 else None

with tempfile.TemporaryDirectory() as tmp:
    if path is None:
        # An example: 2 s of joint positions at 100 Hz, a small swing of the last joint.
        path = os.path.join(tmp, "swing.traj")
        with open(path, "w") as f:
            for i in range(200):
                t = i * 0.01
                q = [0.0, -0.7, 0.0, 1.57, 0.0, 0.7, 0.2 * math.sin(math.pi * t)]
                f.write(f"{t:.2f} " + " ".join(f"{v:.5f}" for v in q) + "\n")

    robot = norvaxqmo.Robot(serial, whitelist)
    robot.Stop()  # IDLE
    directory, name = os.path.split(os.path.abspath(path))
    norvaxqmo.FileIO(robot).UploadTrajFile(directory, name)  # stored on the robot as `name`
    print(f"uploaded {name}: {os.path.getsize(path)} bytes")
