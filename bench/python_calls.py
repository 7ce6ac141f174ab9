"""Nanoseconds per call of Robot.mode() and Robot.states() from Python, for bench_table.

    python_calls.py SERIAL CALLS   (prints: figures mode_ns states_ns)
"""

import sys
import time

import norvaxqmo

serial, calls = sys.argv[1], int(sys.argv[2])
robot = norvaxqmo.Robot(serial, ["127.0.0.1"])


def per_call(call, n):
    start = time.perf_counter_ns()
    for _ in range(n):
        call()
    return (time.perf_counter_ns() - start) / n


mode_ns = per_call(robot.mode, calls)
states_ns = per_call(robot.states, calls // 10)
del robot
print(f"figures {mode_ns:.1f} {states_ns:.1f}", flush=True)
