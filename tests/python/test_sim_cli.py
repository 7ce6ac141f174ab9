"""The stand-in controller as a tool: its command line and its control interface's errors."""

import subprocess

import pytest

from sim_control import SimError, sim_executable


def run(*args):
    return subprocess.run([sim_executable(), *args], capture_output=True, text=True, timeout=30)


def test_help_says_what_it_is_on_stdout():
    result = run("--help")
    assert result.returncode == 0
    assert result.stderr == ""
    assert result.stdout.startswith("norvax-robot-sim: a stand-in robot controller")
    assert "--serial" in result.stdout and "--journal-lines" in result.stdout
    assert 'type "help"' in result.stdout


@pytest.mark.parametrize("args, problem", [
    (["--serial", "Vemor4-1", "--frobnicate"], "unknown option: --frobnicate"),
    (["--serial"], "option --serial needs a value"),
    (["--serial", "Vemor4-1", "--states-rate-hz", "fast"], "bad value for --states-rate-hz: fast"),
    (["--serial", "Vemor4-1", "--journal-lines", "0"], "bad value for --journal-lines: 0"),
    ([], "--serial is required"),
], ids=["unknown", "no-value", "bad-number", "no-lines", "no-serial"])
def test_a_wrong_command_line_is_named(args, problem):
    result = run(*args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.splitlines()[0] == f"norvax-robot-sim: {problem}"
    assert "--help" in result.stderr


def test_help_lists_every_setting(sim):
    text = "\n".join(sim.must("help").lines)
    for setting in ("safety", "system", "mode", "dof", "estop_released", "enabling",
                    "program_running", "gripper", "di", "loopback", "ext", "joints", "wrench",
                    "version", "limit", "moving", "watchdog", "plan_node_ms", "primitive_ms"):
        assert f"set {setting} " in text, setting


@pytest.mark.parametrize("command", ["journal rcp", "count rpc:x", "count heartbeats",
                                     "wait motoin 1 10"])
def test_an_unknown_filter_is_an_error(sim, command):
    with pytest.raises(SimError, match="unknown filter"):
        sim.must(command)


def test_the_journal_keeps_its_last_lines_and_exact_counts(sim_factory):
    import norvaxqmo

    sim = sim_factory(extra_args=["--journal-lines", "1"])
    norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])  # connecting calls several procedures
    received = sim.count("all")
    assert received >= 2
    assert sim.count("rpc") == received
    lines = sim.journal("all")
    assert [int(line.split()[0]) for line in lines] == [received]
    status = dict(line.split(" ", 1) for line in sim.must("status").lines)
    assert int(status["journal_dropped"]) == received - 1


def test_log_events_past_the_bound_arrive_whole(private_network):
    import time

    import norvaxqmo

    proc = subprocess.Popen([sim_executable(), "--serial", "Vemor4-123456"], text=True, bufsize=1,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert proc.stdout.readline() == "ready\n"
        robot = norvaxqmo.Robot("Vemor4-123456", ["127.0.0.1"])
        for n in (1027, 1028, 1500):
            proc.stdin.write(f"log 20 0 {'x' * n}\n")
        proc.stdin.write("log 20 0 done\n")  # published after the others
        deadline = time.monotonic() + 5
        while not any(line.endswith("done") for line in robot.mu_log()):
            assert time.monotonic() < deadline, "the last log event never arrived"
            time.sleep(0.01)
        assert [len(line.split("[info] ", 1)[1]) for line in robot.mu_log()] == [1027, 1028, 1500, 4]
        del robot
        _, err = proc.communicate("quit\n", timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0
    assert "refused a robot log event" not in err
