"""Adds a tool and a work coordinate on the robot, uses them, and removes them again.

    python3 tools_and_work_coords.py [serial] [whitelist ip,...]

A tool tells the robot what hangs on its flange (mass, centre of mass, inertia) and where
its tool centre point (TCP) is; TCP poses in the states are then those of the tool. A work
coordinate is a named frame, e.g. of a fixture, for plans and primitives. Both are kept on
the robot, and changing them needs the IDLE mode.
"""

import sys

import norvaxqmo

serial = sys.argv[1] if len(sys.argv) > 1 else "Vemor4-123456"
whitelist = sys.argv[2].split(",") if len(sys.argv) > 2 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)
robot.Stop()  # IDLE (nothing is sent when it is already)

tool = norvaxqmo.Tool(robot)
print("tools:", tool.list(), "current:", tool.name())

params = norvaxqmo.ToolParams()
params.mass = 0.8                                # kg
params.CoM = [0.0, 0.0, 0.05]                    # m, in the flange frame
params.inertia = [2e-3, 2e-3, 1e-3, 0, 0, 0]     # kg m²: Ixx Iyy Izz Ixy Ixz Iyz
params.tcp_location = [0, 0, 0.12, 1, 0, 0, 0]   # [x y z qw qx qy qz] in the flange frame

name = "ExampleGripper"
if tool.exist(name):
    tool.Remove(name)  # left over from an earlier run
tool.Add(name, params)
tool.Switch(name)
print("current tool:", tool.name(), "TCP at", tool.params().tcp_location)
if tool.name() != name:
    sys.exit("the new tool is not the current one")

# Back to the bare flange; "Flange" always exists and cannot be removed.
tool.Switch("Flange")
tool.Remove(name)

work = norvaxqmo.WorkCoord(robot)
print("work coordinates:", work.list())
frame = "ExampleFixture"
if work.exist(frame):
    work.Remove(frame)
work.Add(frame, [0.5, 0.0, 0.1, 1, 0, 0, 0])  # pose in the base frame
print(frame, "at", work.pose(frame))
work.Update(frame, [0.5, 0.1, 0.1, 1, 0, 0, 0])
if abs(work.pose(frame)[1] - 0.1) > 1e-6:
    sys.exit("the work coordinate was not updated")
work.Remove(frame)
print("work coordinates:", work.list())
