"""The stand-in controller serving one client after another, as a controller does for hours."""

import subprocess
import sys

import pytest

pytestmark = pytest.mark.usefixtures("private_network")

SESSION = ("import norvaxqmo\n"
           "robot = norvaxqmo.Robot('Vemor4-123456', ['127.0.0.1'])\n")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS line")


def test_memory_stays_flat_over_client_sessions(sim_factory):
    # Each session is a client process of its own, which connects (asking for the robot's
    # information) and goes. The journal is emptied after each, so what stays is what the
    # controller keeps for clients that have gone, which should be nothing. A process of its
    # own, as a real client is: one process gives every new participant a new number and
    # so new ports, and the middleware keeps a small record for every new remote port.
    sim = sim_factory(extra_args=["--enabled"])
    pid = sim.pid

    def session():
        subprocess.run([sys.executable, "-c", SESSION], check=True, capture_output=True,
                       timeout=60)
        assert sim.count("rpc:6") == 1
        sim.clear_journal()

    for _ in range(2):  # pools and arenas grow to their working size first
        session()
    before = resident_kib(pid)
    sessions = 20
    for _ in range(sessions):
        session()
    grown = resident_kib(pid) - before
    # A controller that kept a kilobyte per client would have grown by 20 KiB; a few pages
    # come and go with the allocator's own bookkeeping.
    assert grown <= 16, f"grew by {grown} KiB over {sessions} client sessions"
