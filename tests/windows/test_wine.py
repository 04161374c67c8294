# SPDX-License-Identifier: MIT
"""The real Karvel.dll under wine, with the Linux tools at the other end:
a Windows debugger (windows-host.exe, built with mingw-w64) driven by Linux
`karvel` and the Python package, its events at Linux `karvel-events`, a
Windows trace tool (windows-trace.exe) against Linux `karvel-sim`, the exit
and unload rules with a host call running, a throwing host, and a debugger
built for the MSVC C++ ABI (msvc-host.exe).

Run by scripts/test-windows.sh, which makes the wine prefix (WINEPREFIX) and
keeps one wineserver for the whole run."""

import os
import subprocess
import sys
import threading

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import karvel  # noqa: E402
from conftest import DEADLINE, Bench, Child  # noqa: E402,F401

WINE = os.environ.get("KARVEL_WINE", "wine64")
WINDOWS = os.environ.get("KARVEL_WINDOWS_DIR", "")
DLL = os.environ.get("KARVEL_DLL", "")
MINGW_DLL = os.path.join(WINDOWS, "mingw-hosts", "Karvel.dll")
HOST = os.path.join(WINDOWS, "windows-host.exe")
TRACE = os.path.join(os.path.dirname(DLL), "windows-trace.exe")
MSVC_HOST = os.path.join(os.path.dirname(DLL), "msvc-host.exe")


class Program(Child):
    """A child whose standard input the test writes, one command a line."""

    def __init__(self, argv, cwd):
        self.argv = argv
        self.lines = []
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, bufsize=1)
        self._readers = [threading.Thread(target=self._collect, args=(s,),
                                          daemon=True)
                         for s in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def ended(self):
        """The exit status, awaited with the usual bound."""
        status = self.process.wait(timeout=DEADLINE)
        for reader in self._readers:
            reader.join(timeout=DEADLINE)
        return status


class WineBench(Bench):
    def windows(self, *argv):
        child = Program([WINE] + list(argv), self.dir)
        self.children.append(child)
        return child

    def host(self, *cpus):
        child = self.windows(HOST, MINGW_DLL, *cpus)
        child.wait_for_line("windows-host: ready")
        return child

    def karvel(self, *argv):
        return self.run([self.tool("karvel")] + list(argv))

    def events(self):
        child = self.start([self.tool("karvel-events")])
        child.wait_for_line("karvel-events: listening on")
        return child


@pytest.fixture
def bench(tmp_path):
    made = WineBench(tmp_path)
    made.write_config()
    yield made
    made.stop_all()


def ok(result):
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def events_of(monitor, count):
    """The first `count` event lines karvel-events printed."""
    monitor.wait_for(lambda lines: len(event_lines(lines)) >= count,
                     "%d events" % count)
    return event_lines(monitor.lines)[:count]


def event_lines(lines):
    return [line for line in lines if " On" in line]


# Unit sizes 2 and 4, then 1 and 4: every size on one of the two CPUs.
@pytest.mark.parametrize("cpus", [("WIN_1:8716", "WIN_2:9716"),
                                  ("WIN_1:1216", "WIN_2:9316")])
def test_linux_karvel_drives_two_windows_cpus(bench, tmp_path, cpus):
    bench.host(*cpus)
    listed = ok(bench.karvel("list"))
    assert "WIN_1" in listed and "WIN_2" in listed
    for label in ("WIN_1", "WIN_2"):
        cpu = ["--cpu", label]
        assert label in ok(bench.karvel("info", *cpu))
        ok(bench.karvel("write", "0x40", "0x11223344", "0x55667788", "--width",
                        "4", *cpu))
        # The first word's bytes, in columns of each width.
        units = str(4 // karvel_unit(bench, label))
        for width, text in (("1", "44 33 22 11"), ("2", "3344 1122"),
                            ("4", "11223344")):
            shown = ok(bench.karvel("read", "0x40", units, "--width", width,
                                    *cpu))
            assert "0x00000040: " + text in shown, shown
        assert "0x0000002a" in ok(bench.karvel("reg", "R3", "42", *cpu))
        ok(bench.karvel("pause", *cpu))
        ok(bench.karvel("resume", *cpu))
        ok(bench.karvel("map", "1", "2", *cpu))
        program = tmp_path / ("%s.out" % label)
        program.write_bytes(b"\x7fELF" + b"\0" * 60)
        ok(bench.karvel("load", str(program), *cpu))
        # 1 MiB out and back through a file, and compared.
        image = tmp_path / ("%s.bin" % label)
        image.write_bytes(os.urandom(1 << 20))
        ok(bench.karvel("restore", str(image), "0x1000", *cpu))
        ok(bench.karvel("verify", str(image), "0x1000", *cpu))
        dumped = tmp_path / ("%s.dump" % label)
        info = karvel_unit(bench, label)
        ok(bench.karvel("dump", "0x1000", str((1 << 20) // info), str(dumped),
                        *cpu))
        assert dumped.read_bytes() == image.read_bytes()


def karvel_unit(bench, label):
    with karvel.connect(label, config=bench.config) as cpu:
        return cpu.info().unit_size


def test_the_python_package_drives_windows_cpus(bench):
    host = bench.host("WIN_1:8716", "WIN_2:9716")
    for label, data in (("WIN_1", b"\x01\x02\x03\x04\x05\x06"),
                        ("WIN_2", b"\x10\x20\x30\x40\x50\x60\x70\x80")):
        with karvel.connect(label, config=bench.config) as cpu:
            assert cpu.info().label == label
            cpu.write(0x200, data)
            assert cpu.read(0x200, len(data) // cpu.info().unit_size) == data
            cpu.reg("R5", 0xCAFEF00D)
            assert cpu.reg("R5") == 0xCAFEF00D
            cpu.pause()
            cpu.resume()
            cpu.map(3, 4)
    host.send("quit")
    host.wait_for_line("windows-host: stopped")
    assert host.ended() == 0


def test_events_reach_linux_karvel_events_in_order(bench, tmp_path):
    monitor = bench.events()
    host = bench.host("WIN_1:8716", "WIN_2:9716")
    ok(bench.karvel("resume", "--cpu", "WIN_2"))
    ok(bench.karvel("pause", "--cpu", "WIN_2"))
    program = tmp_path / "p.out"
    program.write_bytes(b"\0" * 8)
    ok(bench.karvel("load", str(program), "--cpu", "WIN_1"))
    host.send("raise 0 9")
    host.wait_for_line("windows-host: raised 0 9")
    got = events_of(monitor, 9)
    names = [line.split(" On")[1].split()[0] for line in got]
    assert names == ["PreConnect", "Connect", "PreConnect", "Connect",
                     "TargetPreRun", "TargetRun", "TargetHalt",
                     "FileDownloadComplete", "ChangedPC"], got
    assert all("WIN_1" in line for line in got[0:2])
    assert all("WIN_2" in line for line in got[2:7])
    assert "WIN_1" in got[7] and str(program) in got[7]


def test_a_windows_trace_tool_works_a_linux_sim(bench):
    bench.sim("label=CPU_1,procid=0x24c80,proctype=9316")
    trace = bench.windows(TRACE, "CPU_1", "0x300", "0xdeadbeef", "0x01020304")
    assert trace.ended() == 0, "\n".join(trace.lines)
    assert "info CPU_1 9316 1" in trace.lines
    assert "read deadbeef 01020304" in trace.lines
    assert "register deadbeef" in trace.lines
    # What the Windows tool wrote is in the Linux simulator's memory.
    assert "0x00000300: deadbeef" in ok(bench.karvel("read", "0x300", "1"))


def start_blocked_read(bench, host, label="WIN_1"):
    """A `karvel reg BLOCK` whose host call has begun."""
    reader = bench.start([bench.tool("karvel"), "reg", "BLOCK",
                          "--cpu", label])
    host.wait_for_line("windows-host: blocked in RegisterRead")
    return reader


def test_exit_while_a_host_call_runs_ends_the_debugger(bench):
    host = bench.host("WIN_1:8716")
    reader = start_blocked_read(bench, host)
    host.send("exit 7")
    assert host.ended() == 7
    # The trace tool's call fails; it is not left waiting.
    assert reader.stop() != 0


def test_withdrawal_during_a_call_waits_for_it(bench):
    host = bench.host("WIN_1:8716", "WIN_2:9716")
    reader = start_blocked_read(bench, host)
    host.send("withdraw 0")
    # The other CPU serves meanwhile; the withdrawn one is no longer found.
    assert "WIN_2" in ok(bench.karvel("info", "--cpu", "WIN_2"))
    assert not any("withdrew 0" in line for line in host.lines)
    host.send("release")
    host.wait_for_line("windows-host: withdrew 0 0")
    reader.wait_for_line("0x0000600d")
    assert reader.stop() == 0
    assert bench.karvel("info", "--cpu", "WIN_1").returncode != 0
    host.send("quit")
    host.wait_for_line("windows-host: stopped")
    assert host.ended() == 0


def test_free_library_leaves_the_pinned_module_working(bench):
    host = bench.host("WIN_1:8716")
    host.send("free")
    host.wait_for_line("windows-host: freed 1 loaded=1")
    host.wait_for_line("windows-host: withdrew 0 0")
    host.send("quit")
    assert host.ended() == 0


def test_a_throwing_host_method_fails_the_call_and_the_host_lives(bench):
    bench.host("WIN_1:8716")
    thrown = bench.karvel("reg", "THROW", "--cpu", "WIN_1")
    assert thrown.returncode != 0
    assert "0x0000002a" in ok(bench.karvel("reg", "R1", "42", "--cpu", "WIN_1"))


def msvc_host(bench):
    host = bench.windows(MSVC_HOST)
    host.wait_for_line("msvc-host: ready")
    return host


def test_an_msvc_built_host_gets_receivers_in_its_own_layout(bench):
    monitor = bench.events()
    host = msvc_host(bench)
    host.send("raise 7")
    host.wait_for_line("msvc-host: raised 7")
    host.send("download C:\\program.out")
    host.wait_for_line("msvc-host: downloaded")
    got = events_of(monitor, 4)
    names = [line.split(" On")[1].split()[0] for line in got]
    assert names == ["PreConnect", "Connect", "TargetHalt",
                     "FileDownloadComplete"], got
    assert all("MSVC_1" in line for line in got)
    assert "C:\\program.out" in got[3]
    # Its delete frees the receiver inside the library, not on its own heap.
    host.send("withdraw")
    host.wait_for_line("msvc-host: withdrew 0")
    host.send("delete")
    host.wait_for_line("msvc-host: deleted")
    host.send("quit")
    assert host.ended() == 0
    assert not any("host operator delete" in line for line in host.lines)


def test_an_msvc_host_that_throws_fails_the_call_and_lives(bench):
    host = msvc_host(bench)
    with karvel.connect("MSVC_1", config=bench.config) as cpu:
        with pytest.raises(karvel.Error):
            cpu.reg("R101")
        cpu.write(0x10, b"\x01\x00\x00\x00")
        assert cpu.read(0x10, 1) == b"\x01\x00\x00\x00"
    host.send("quit")
    assert host.ended() == 0


def fails_to_describe(bench, host):
    assert bench.karvel("info", "--cpu", "MSVC_1").returncode != 0
    # A publish learns the description too, and publishes without it.
    host.send("publish")
    host.wait_for_line("msvc-host: published 0")


def fails_to_size_a_read(bench, host):
    with karvel.connect("MSVC_1", config=bench.config) as cpu:
        set_fault(host, "GetProcessorType")
        with pytest.raises(karvel.Error):
            cpu.read(0x10, 1)


def fails_to_publish_or_hand_out(bench, host):
    host.send("publish")
    host.wait_for_line("msvc-host: published -1")
    host.send("receiver")
    host.wait_for_line("msvc-host: none")


def publishes_unfound_without_a_receiver(bench, host):
    fails_to_describe(bench, host)
    host.send("receiver")
    host.wait_for_line("msvc-host: none")


def set_fault(host, method):
    host.send("fault " + method)
    host.wait_for_line("msvc-host: fault " + method)


# The host calls the library makes on its own: to find a CPU by its label,
# describe it, size a transfer, publish it and hand out its receiver.
@pytest.mark.parametrize("method,step", [
    ("GetLabel", publishes_unfound_without_a_receiver),
    ("GetSiliconRevision", fails_to_describe),
    ("IsSimulator", fails_to_describe),
    ("GetProcessorType", fails_to_size_a_read),
    ("GetCpuInfo", fails_to_publish_or_hand_out),
])
def test_an_msvc_host_that_throws_in_a_call_of_the_library_lives(
        bench, method, step):
    bench.events()
    host = msvc_host(bench)
    if method != "GetProcessorType":
        set_fault(host, method)
    step(bench, host)
    set_fault(host, "none")
    assert "MSVC_1" in ok(bench.karvel("info", "--cpu", "MSVC_1"))
    host.send("quit")
    assert host.ended() == 0
