# SPDX-License-Identifier: MIT
"""What the Python tests share: loopback ports claimed across test
processes (the same lock files as the C++ tests' port helpers), child
processes whose output lines a test waits on, and a scratch directory with
a trace_client_config.txt for the test's own ports."""

import fcntl
import os
import random
import signal
import socket
import subprocess
import threading

import pytest

TOOLS = os.environ.get("KARVEL_TOOLS_DIR", "")
# A bound on each wait for an event, generous: never a measured duration.
DEADLINE = 30.0

_picked = set()
_claims = []  # lock files held until this process ends


def _claim(port):
    # Shared with tests/support's PickUnusedPort: one lock file a port.
    os.makedirs("/tmp/karvel-test-ports", mode=0o777, exist_ok=True)
    fd = os.open("/tmp/karvel-test-ports/%d.lock" % port,
                 os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _claims.append(fd)
    return True


def free_port():
    """A loopback port that was free a moment ago and that no other test
    process will pick while this one lives: below the ephemeral range, so no
    outgoing connection takes it before the server binds."""
    for _ in range(1000):
        port = random.randint(20000, 32000)
        if port in _picked:
            continue
        _picked.add(port)
        if not _claim(port):
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port")


def endpoint(port):
    return "tcp -h 127.0.0.1 -p %d" % port


class Child:
    """A child process whose standard output and error are collected line
    by line; a test waits for a line, never for a time."""

    def __init__(self, argv, cwd, env=None, stdin=False):
        self.argv = argv
        self.lines = []
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            argv, cwd=cwd, env=env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            errors="backslashreplace", bufsize=1)
        self._readers = [threading.Thread(target=self._collect, args=(s,),
                                          daemon=True)
                         for s in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()

    def _collect(self, stream):
        for line in stream:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, predicate, what):
        with self._changed:
            # Until the line comes, or the child ended and all its output is
            # in, or the deadline passed.
            self._changed.wait_for(
                lambda: predicate(self.lines) or (
                    self.process.poll() is not None
                    and not any(r.is_alive() for r in self._readers)),
                timeout=DEADLINE)
            if predicate(self.lines):
                return
        raise AssertionError("%s: no %s; output:\n%s" % (
            os.path.basename(self.argv[0]), what, "\n".join(self.lines)))

    def wait_for_line(self, text):
        self.wait_for(lambda lines: any(text in line for line in lines),
                      repr(text))

    def send(self, line):
        """Writes `line` to the child's input (started with stdin=True)."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self, sig=signal.SIGTERM):
        """Signals the child and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()
        finally:
            for reader in self._readers:
                reader.join(timeout=DEADLINE)


class Bench:
    """A scratch directory with a trace_client_config.txt on the test's own
    ports, and the children started there, all stopped at the end."""

    def __init__(self, directory):
        self.dir = str(directory)
        self.factory_port = free_port()
        self.broker_port = free_port()
        self.children = []
        self.extra = []

    @property
    def config(self):
        return os.path.join(self.dir, "trace_client_config.txt")

    def write_config(self, broker_proxy=None, extra=()):
        lines = [
            "TargetAdapterFactory.Endpoints=" + endpoint(self.factory_port),
            "TargetAdapterFactory.Proxy=TargetAdapterFactory:"
            + endpoint(self.factory_port),
            "TargetEventBroker.Proxy=" + (
                broker_proxy or "TargetEventBroker:" + endpoint(
                    self.broker_port)),
            "KarvelEvents.Endpoints=" + endpoint(self.broker_port),
            "Ice.ThreadPool.Server.Size=4",
            "Ice.ThreadPool.Server.SizeMax=64",
        ] + list(extra)
        with open(self.config, "w") as out:
            out.write("\n".join(lines) + "\n")

    def start(self, argv, cwd=None, env=None, stdin=False):
        child = Child(argv, cwd or self.dir, env, stdin)
        self.children.append(child)
        return child

    def tool(self, name):
        return os.path.join(TOOLS, name)

    def sim(self, *cpus, events=True):
        argv = [self.tool("karvel-sim")]
        for cpu in cpus:
            argv += ["--cpu", cpu]
        if not events:
            argv.append("--no-events")
        child = self.start(argv)
        child.wait_for_line("karvel-sim: ready")
        return child

    def run(self, argv):
        return subprocess.run(argv, cwd=self.dir, capture_output=True,
                              text=True, timeout=DEADLINE * 4)

    def stop_all(self):
        for child in reversed(self.children):
            child.stop()


@pytest.fixture
def bench(tmp_path):
    made = Bench(tmp_path)
    made.write_config()
    yield made
    made.stop_all()
