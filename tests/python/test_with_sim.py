"""scripts/with-sim: control lines sent to the stand-in controller while the command runs."""

import os
import subprocess
import sys

import norvaxqmo

from sim_control import sim_executable

WITH_SIM = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "with-sim")

# Two writers one after the other: each line must reach the controller while the client runs.
PROBE = """
import sys
import time

import norvaxqmo

robot = norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])
for lines, q0 in ((["set joints 0.5 0 0 0 0 0 0"], 0.5),
                  (["no such command", "set joints -0.5 0 0 0 0 0 0"], -0.5)):
    with open(sys.argv[1], "w") as control:
        control.write("\\n".join(lines) + "\\n")
    deadline = time.monotonic() + 60
    while abs(robot.states().q[0] - q0) > 1e-6:
        if time.monotonic() > deadline:
            sys.exit(f"the stand-in did not take {lines[-1]!r}")
        time.sleep(0.01)
"""


def test_lines_written_to_the_control_fifo_reach_the_stand_in(private_network, tmp_path):
    fifo = tmp_path / "control"
    probe = tmp_path / "probe.py"
    probe.write_text(PROBE)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(norvaxqmo.__file__))
    result = subprocess.run(
        [WITH_SIM, "--sim", sim_executable(), "--control-fifo", str(fifo), "--",
         sys.executable, str(probe), str(fifo)],
        capture_output=True, text=True, timeout=180, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    replies = [line for line in result.stderr.splitlines() if line.startswith("with-sim: ")]
    assert replies[0:2] == ["with-sim: > set joints 0.5 0 0 0 0 0 0", "with-sim: ok"]
    assert replies[2] == "with-sim: > no such command"
    assert replies[3].startswith("with-sim: err ")
    assert replies[4:6] == ["with-sim: > set joints -0.5 0 0 0 0 0 0", "with-sim: ok"]
    assert not fifo.exists(), "the named pipe was left behind"
