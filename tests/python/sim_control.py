"""Runs norvax-robot-sim as a child process and drives its control interface.

The executable is <NORVAX_BUILD_DIR>/sim/norvax-robot-sim (default build dir: build/ of this
checkout), or the path in NORVAX_SIM_EXE. The child runs in the caller's
network namespace, so the caller must already be inside one.
"""

import contextlib
import errno
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wait_until(predicate, timeout=5.0):
    """Polls the predicate until it holds; False at the deadline."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


SWITCH_NOT_REPORTED = ("[norvax::qmo::Robot::SwitchMode] Failed to transit the robot into "
                       "specified control mode")


def enter_mode(robot, mode, timeout=60.0):
    """Switches the robot into the mode a test starts from. The switch gives the robot six tries
    of one round trip and 5 ms each; on a loaded machine the states that show the new mode can
    come later than that, so a set-up switches again until the deadline. Anything but that
    failure is raised at once."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            robot.SwitchMode(mode)
            return
        except RuntimeError as exc:
            if str(exc) != SWITCH_NOT_REPORTED or time.monotonic() > deadline:
                raise


class SimError(RuntimeError):
    """The controller refused a command or did not answer."""


class SimReply:
    def __init__(self, ok, value, lines):
        self.ok = ok
        self.value = value
        self.lines = lines

    def __repr__(self):
        return f"SimReply(ok={self.ok!r}, value={self.value!r}, lines={len(self.lines)})"


def build_dir():
    return os.environ.get("NORVAX_BUILD_DIR") or os.path.join(REPOSITORY, "build")


def sim_executable():
    exe = os.environ.get("NORVAX_SIM_EXE")
    if exe:
        return exe
    return os.path.join(build_dir(), "sim", "norvax-robot-sim")


class SimController:
    """One stand-in controller serving `serial`; use as a context manager or call close().
    With `user` (a uid) it runs as that user and that user's group of the same number."""

    def __init__(self, serial="Vemor4-123456", extra_args=(), ready_timeout=20.0, exe=None,
                 user=None):
        self.serial = serial
        args = [exe or sim_executable(), "--serial", serial, "--whitelist", "127.0.0.1"]
        args += list(extra_args)
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        self._proc = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, **as_user)
        self._lock = threading.Lock()
        self._lines = queue.Queue()
        reader = threading.Thread(target=self._pump, daemon=True)
        reader.start()
        line = self._readline(ready_timeout)
        while line is not None and line != "ready":
            line = self._readline(ready_timeout)
        if line != "ready":
            self.close()
            raise SimError("norvax-robot-sim did not become ready")

    @property
    def pid(self):
        """The controller's process id."""
        return self._proc.pid

    def _pump(self):
        # One reader for the child's whole life; None marks its end.
        for line in self._proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _readline(self, timeout):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            return None
        if line is None:
            self._lines.put(None)
        return line

    def send(self, command, timeout=30.0):
        """Sends one command; returns a SimReply (refusals are not exceptions)."""
        with self._lock:
            try:
                self._proc.stdin.write(command + "\n")
                self._proc.stdin.flush()
            except (BrokenPipeError, ValueError) as exc:
                raise SimError("norvax-robot-sim is gone") from exc
            lines = []
            while True:
                line = self._readline(timeout)
                if line is None:
                    raise SimError(f"no reply to: {command}")
                if line.startswith("= "):
                    lines.append(line[2:])
                elif line == "ok" or line.startswith("ok "):
                    return SimReply(True, line[3:], lines)
                elif line.startswith("err"):
                    return SimReply(False, line[4:], lines)

    def must(self, command):
        """Sends a command that must succeed; returns its SimReply."""
        reply = self.send(command)
        if not reply.ok:
            raise SimError(f"sim refused [{command}]: {reply.value}")
        return reply

    # Operations of the command language.
    def set(self, what, *values):
        self.must(" ".join(["set", what] + [str(v) for v in values]))
        return self

    def fault(self, service, proc_id, count, kind, arg=None):
        cmd = f"fault {service} {proc_id} {count} {kind}"
        if arg is not None:
            cmd += f" {arg}"
        self.must(cmd)
        return self

    def clear_faults(self):
        self.must("fault clear")
        return self

    def states(self, on):
        self.must("states on" if on else "states off")
        return self

    def float_data(self, on):
        self.must("float on" if on else "float off")
        return self

    def timeliness(self, samples):
        self.must(f"timeliness {samples}")
        return self

    def log(self, level, code, text):
        self.must(f"log {level} {code} {text}")
        return self

    def inject_fault(self, code=3101, text=""):
        self.must(f"inject fault {code} {text}".rstrip())
        return self

    def status(self):
        """The robot's state as a dict of key -> text."""
        out = {}
        for line in self.must("status").lines:
            key, _, value = line.partition(" ")
            if key == "var":
                out.setdefault("vars", []).append(value)
            else:
                out[key] = value
        return out

    def journal(self, kind="all"):
        """Journal lines "<seq> <kind> <fields>" matching the filter ("rpc", "rpc:7", ...)."""
        return self.must(f"journal {kind}").lines

    def clear_journal(self):
        self.must("journal clear")
        return self

    def count(self, kind):
        return int(self.must(f"count {kind}").value)

    def wait_for(self, kind, n, timeout_ms=5000):
        """True when the journal shows at least n entries of the kind within the timeout."""
        return self.send(f"wait {kind} {n} {timeout_ms}", timeout=timeout_ms / 1000.0 + 30).ok

    def files(self):
        return {name: int(size) for name, size in
                (line.rsplit(" ", 1) for line in self.must("files").lines)}

    def file(self, name):
        return bytes.fromhex(self.must(f"file {name}").lines[0])

    def close(self):
        """Stops the controller; returns its exit status (negative: the signal that ended it)."""
        if self._proc.poll() is None:
            try:
                self._proc.stdin.write("quit\n")
                self._proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        try:
            self._proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        return self._proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def journal_field(entry, name):
    """The text of field `name` in a journal entry: up to the next space, or a bracketed list."""
    match = re.search(r" " + re.escape(name) + r"=(\[[^\]]*\]|\S*)", entry)
    return match.group(1) if match else None


def journal_long_arg(entry):
    """The long string argument of an operations entry, without its quotes (no escapes)."""
    return re.search(r' long="(.*)" tool="', entry).group(1)


# Running as other users. A test that needs two users on one host runs a script of its own in
# a network namespace of its own (other tests' clients must not see its robot): the script
# starts as root there, starts what runs as another user, then may give up root itself.

NOBODY = 65534  # nobody, nogroup


def other_users_refused():
    """None where this process may act as other users: start a program as user NOBODY and give
    a file to root and to that user, as the two-user tests do. Else the system's refusal, as
    tried here: an ordinary user, and root of the user namespace that scripts/netns-run makes
    for one, may do neither. Any other error is raised."""
    try:
        subprocess.run(["true"], user=NOBODY, group=NOBODY, extra_groups=[], check=True,
                       timeout=30)
        with tempfile.NamedTemporaryFile(dir="/tmp") as owned:
            os.chown(owned.name, 0, 0)
            os.chown(owned.name, NOBODY, NOBODY)
    except OSError as refused:
        if refused.errno in (errno.EPERM, errno.EINVAL):
            return str(refused)
        raise
    return None


def become(uid):
    """Gives up root for good: the user and that user's group of the same number, no others."""
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)


@contextlib.contextmanager
def user_readable_tools(*executables):
    """The stand-in, its URDF directory and the given executables copied to a directory of /tmp
    that every user may read, wherever the checkout is; yields their paths (stand-in, URDF
    directory, then the executables in order) and removes the copies afterwards."""
    tools = tempfile.mkdtemp(prefix="norvax-user-sim-", dir="/tmp")
    try:
        os.chmod(tools, 0o755)
        sim = shutil.copy(sim_executable(), tools)
        urdf_dir = shutil.copytree(os.path.join(REPOSITORY, "sim", "urdf"),
                                   os.path.join(tools, "urdf"))
        yield (sim, urdf_dir) + tuple(shutil.copy(exe, tools) for exe in executables)
    finally:
        shutil.rmtree(tools)


def shared_memory_entries():
    """The names in /dev/shm, where Fast DDS puts the segments of data sharing."""
    return sorted(os.listdir("/dev/shm"))


# In the namespace /dev/shm is a file system of the script's own, gone with it: a segment that
# a program of the script leaves never reaches the machine's /dev/shm.
_PRIVATE_SHM = 'mount -t tmpfs -o mode=1777,size=256m norvax-test-shm /dev/shm && exec "$@"'


def run_in_own_namespace(script, *args, timeout=120):
    """Runs the Python script with the arguments in a network namespace of its own, where it may
    import this module, with a /dev/shm of its own; returns the value of its last
    "RESULT <json>" line and all it printed. Fails, with what it printed, when there is none (a
    crash) or the script exited non-zero."""
    env = {k: v for k, v in os.environ.items() if k != "NORVAX_IN_NETNS"}
    here = os.path.dirname(os.path.abspath(__file__))
    # The script runs in /, where a relative path would name something else.
    paths = [here] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(map(os.path.abspath, paths))
    run = subprocess.run(
        [os.path.join(REPOSITORY, "scripts", "netns-run"), "unshare", "--mount", "--", "sh",
         "-c", _PRIVATE_SHM, "private-shm", sys.executable, "-c", script, *map(str, args)],
        capture_output=True, text=True, cwd="/", env=env, timeout=timeout)
    output = f"exit status {run.returncode}\n{run.stdout}{run.stderr}"
    results = [line for line in run.stdout.splitlines() if line.startswith("RESULT ")]
    assert results and run.returncode == 0, output
    return json.loads(results[-1][len("RESULT "):]), output
