"""Sets digital outputs of the robot and reads its 18 digital inputs.

    python3 digital_io.py [serial] [whitelist ip,...] [--loopback]

The inputs printed are those the robot reported after the outputs were set: the inputs come
with the robot's states, a moment later, so the example waits until they change, or for half
a second (many states samples) when nothing wired to the outputs changes them. With
--loopback (outputs wired to the inputs of the same numbers, as the stand-in controller does)
it also checks that the inputs follow the outputs.
"""

import sys
import time

import norvaxqmo

args = [a for a in sys.argv[1:] if a != "--loopback"]
loopback = "--loopback" in sys.argv[1:]
serial = args[0] if len(args) > 0 else "Vemor4-123456"
whitelist = args[1].split(",") if len(args) > 1 else ["127.0.0.1"]
robot = norvaxqmo.Robot(serial, whitelist)


def show(inputs):
    return " ".join(f"{i}:{int(v)}" for i, v in enumerate(inputs))


# Ports and values pair up: ports 0 and 1 on, port 2 off. Any control mode will do.
ports = [0, 1, 2]
values = [True, True, False]
before = robot.digital_inputs()
robot.SetDigitalOutputs(ports, values)

# Right after the call the client still holds the inputs of the last states before it.
start = time.monotonic()
while True:
    inputs = robot.digital_inputs()
    if loopback:
        if [inputs[p] for p in ports] == values:
            break
        if time.monotonic() > start + 2.0:
            sys.exit(f"the inputs did not follow the outputs: {show(inputs)}")
    elif inputs != before or time.monotonic() > start + 0.5:
        break
    time.sleep(0.01)
print("digital inputs:", show(inputs))

robot.SetDigitalOutputs(ports, [False] * len(ports))  # all off again
