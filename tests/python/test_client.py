# SPDX-License-Identifier: MIT
"""The Python client against karvel-sim, and against the C++ client
(`karvel dump` and `karvel restore`) on the same bytes."""

import json
import os
import signal
import socket
import subprocess
import sys
import threading

import pytest

import karvel
from conftest import DEADLINE, free_port
from karvel import rules

CPUS = ["label=CPU_1,type=8716,proctype=8716",
        "label=BYTES,type=1200,proctype=1200",
        "label=WORDS,type=9316,proctype=9316",
        # The debugger sizes by the processor type, the client by the target
        # type, and the client keeps only the words its own type covers.
        "label=MIXED,type=1200,proctype=9316"]

PATTERN = bytes((i * 37 + 11) & 0xFF for i in range(64))


@pytest.fixture
def sim(bench):
    return bench.sim(*CPUS)


def karvel_cli(bench, *args):
    result = bench.run([bench.tool("karvel"), *args])
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def dumped(bench, label, addr, units):
    path = os.path.join(bench.dir, "dump.bin")
    karvel_cli(bench, "--cpu", label, "dump", hex(addr), str(units), path)
    with open(path, "rb") as data:
        return data.read()


def restore(bench, label, addr, data):
    path = os.path.join(bench.dir, "restore.bin")
    with open(path, "wb") as out:
        out.write(data)
    karvel_cli(bench, "--cpu", label, "restore", path, hex(addr))


# (label, unit size, units): lengths that end inside a word and on one.
TRANSFERS = [("CPU_1", 2, 7), ("CPU_1", 2, 8), ("BYTES", 1, 5),
             ("BYTES", 1, 16), ("WORDS", 4, 3), ("MIXED", 1, 6)]


@pytest.mark.parametrize("label,size,units", TRANSFERS)
def test_python_and_cpp_clients_agree_on_the_bytes(bench, sim, label, size,
                                                   units):
    data = PATTERN[:units * size]
    with karvel.connect(label, config=bench.config) as cpu:
        assert cpu.info().unit_size == size
        cpu.write(0x100, data)
        assert cpu.read(0x100, units) == data
        assert dumped(bench, label, 0x100, units) == data
        # The reverse: what the C++ client wrote, Python reads.
        restore(bench, label, 0x400, data[::-1])
        assert cpu.read(0x400, units) == data[::-1]
        # A unit past the end was never touched by either.
        assert cpu.read(0x100 + units, 1) == b"\0" * size


def test_units_are_little_endian_lowest_address_first(bench, sim):
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        cpu.write(0x10, bytes.fromhex("efbeadde"))
        # Unit 0x10 is 0xbeef, unit 0x11 is 0xdead.
        assert cpu.read(0x11, 1) == bytes.fromhex("adde")
        assert cpu.read(0x10, 1, page=0) == bytes.fromhex("efbe")
        # Pages are separate memories; page 0xffff travels as -1.
        cpu.write(0x10, b"\x01\x02", page=0xFFFF)
        assert cpu.read(0x10, 1, page=0xFFFF) == b"\x01\x02"
        assert cpu.read(0x10, 1) == bytes.fromhex("efbe")
    assert karvel_cli(bench, "read", "0x10", "2").stdout.split()[1] == "deadbeef"


def test_transfers_larger_than_one_message_are_split(bench):
    # Both sides take messages of at most 64 KiB: unsplit, these transfers
    # would end in MemoryLimitException or the debugger's refusal.
    bench.write_config(extra=["Ice.MessageSizeMax=64"])
    bench.sim(*CPUS)
    units = 100_000  # 200,000 bytes of 2-byte units
    data = bytes((i * 7 + i // 251) & 0xFF for i in range(units * 2))
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        assert rules.chunk_units(8716, 64) * 2 < len(data) // 3
        cpu.write(0x1000, data)
        assert cpu.read(0x1000, units) == data
    assert dumped(bench, "CPU_1", 0x1000, units) == data


def test_an_unsplit_transfer_over_the_limit_fails(bench):
    # The case the split avoids, shown through the raw proxy.
    bench.write_config(extra=["Ice.MessageSizeMax=64"])
    bench.sim(*CPUS)
    with karvel.connect("BYTES", config=bench.config) as cpu:
        from karvel._ice import Wexen
        status, words, _ = cpu.proxy.MemoryRead(
            Wexen.MemoryLocation(0, 0), 200_000)
        assert status == -1 and len(words) == 0


def test_info_registers_and_run_control(bench, sim):
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        about = cpu.info()
        assert (about.label, about.target_type, about.processor_type) == (
            "CPU_1", 8716, 8716)
        assert about.processor_id == 0x21C80 and about.simulator
        cpu.reg("PC", 0x1000)
        assert cpu.reg("PC") == 0x1000
        cpu.reg("R3", 0xFFFFFFFF)  # unsigned in, unsigned out
        assert cpu.reg("R3") == 0xFFFFFFFF
        cpu.pause()
        cpu.resume()
        cpu.map(0x100, 0x200)
        cpu.load("/nonexistent/program.out")


def test_a_refused_transfer_raises_with_the_status(bench):
    # This client splits by its own Ice.MessageSizeMax; a debugger that takes
    # less refuses the larger calls with -1, without calling its host.
    bench.write_config(extra=["Ice.MessageSizeMax=64"])
    bench.sim(*CPUS)
    client_config = os.path.join(bench.dir, "client.txt")
    with open(bench.config) as debugger, open(client_config, "w") as out:
        out.write(debugger.read().replace("Ice.MessageSizeMax=64",
                                          "Ice.MessageSizeMax=4096"))
    with karvel.connect("BYTES", config=client_config) as cpu:
        assert cpu.read(0, 1000) == b"\0" * 1000
        with pytest.raises(karvel.TargetError) as refused:
            cpu.read(0, 200_000)
        assert refused.value.status == -1
        assert refused.value.operation == "read"


def test_an_unknown_register_raises_with_the_status(bench, sim):
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        with pytest.raises(karvel.TargetError) as refused:
            cpu.reg("NO_SUCH_REGISTER")
        assert refused.value.status != 0


def test_data_of_partial_units_is_refused_before_sending(bench, sim):
    with karvel.connect("WORDS", config=bench.config) as cpu:
        with pytest.raises(ValueError):
            cpu.write(0, b"\1\2\3")


def test_failures_to_find_a_cpu_are_errors(bench, sim, tmp_path):
    with pytest.raises(karvel.NoSuchCpu):
        karvel.connect("NOPE", config=bench.config)
    with pytest.raises(karvel.ConfigError):
        karvel.connect("CPU_1", config=str(tmp_path / "missing.txt"))
    sim.stop()
    with pytest.raises(karvel.UnreachableError) as unreachable:
        karvel.connect("CPU_1", config=bench.config)
    assert unreachable.value.status == -1


def test_a_lost_debugger_is_an_error_not_a_value(bench, sim):
    cpu = karvel.connect("CPU_1", config=bench.config)
    sim.stop()
    with pytest.raises(karvel.UnreachableError):
        cpu.read(0, 1)
    cpu.close()


def test_command_line(bench, sim):
    with karvel.connect("BYTES", config=bench.config) as cpu:
        cpu.write(0x20, PATTERN[:20])

    def run(*args):
        return subprocess.run(
            [sys.executable, "-m", "karvel", "--config", bench.config, *args],
            cwd=bench.dir, capture_output=True, text=True, timeout=60)

    info = run("--cpu", "WORDS", "info")
    assert info.returncode == 0 and "target type 9316" in info.stdout
    read = run("--cpu", "BYTES", "read", "0x20", "8")
    assert read.stdout.split()[1:] == [
        PATTERN[i:i + 4][::-1].hex() for i in (0, 4)]
    path = os.path.join(bench.dir, "py.bin")
    assert run("--cpu", "BYTES", "dump", "0x20", "20", path).returncode == 0
    with open(path, "rb") as data:
        assert data.read() == dumped(bench, "BYTES", 0x20, 20)
    assert run("--cpu", "NOPE", "info").returncode == 5


def test_a_write_past_the_debuggers_message_limit_writes_nothing(bench):
    # The debugger takes messages of at most 64 KiB and this client splits
    # by 4 MiB: the debugger's Ice drops the connection on the larger write,
    # before its host is called. (A status the target refuses with is
    # raised too: tests/python/test_rules.py shows it for every path.)
    bench.write_config(extra=["Ice.MessageSizeMax=64"])
    bench.sim(*CPUS)
    client_config = os.path.join(bench.dir, "client.txt")
    with open(bench.config) as debugger, open(client_config, "w") as out:
        out.write(debugger.read().replace("Ice.MessageSizeMax=64",
                                          "Ice.MessageSizeMax=4096"))
    with karvel.connect("BYTES", config=client_config) as cpu:
        with pytest.raises(karvel.UnreachableError) as failed:
            cpu.write(0, b"\1" * 200_000)
        assert failed.value.operation == "write"
        assert cpu.read(0, 4) == b"\0" * 4


# (call, expected) against a CPU of 2-byte units holding 0x0201, 0x0403,
# 0x0605, 0x0807 from unit 0x40: byte addresses are twice the unit's.
WIDTH_READS = [
    (lambda cpu: cpu.read8(0x80), 0x01), (lambda cpu: cpu.read8(0x81), 0x02),
    (lambda cpu: cpu.read8(0x83), 0x04), (lambda cpu: cpu.read16(0x82), 0x0403),
    (lambda cpu: cpu.read32(0x80), 0x04030201),
    (lambda cpu: cpu.read32(0x84), 0x08070605)]


@pytest.mark.parametrize("call,expected", WIDTH_READS)
def test_width_reads_take_byte_addresses(bench, sim, call, expected):
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        cpu.write(0x40, bytes(range(1, 9)))
        assert call(cpu) == expected


@pytest.mark.parametrize("label,call,units", [
    # One byte inside a 2-byte unit: its other byte is kept.
    ("CPU_1", lambda cpu: cpu.write8(0x81, 0xAA), "01aa030405060708"),
    ("CPU_1", lambda cpu: cpu.write16(0x82, 0xBBCC), "0102ccbb05060708"),
    ("CPU_1", lambda cpu: cpu.write32(0x84, 0xDDEEFF00), "0102030400ffeedd"),
    # Inside a 4-byte unit.
    ("WORDS", lambda cpu: cpu.write8(0x83, 0xAA), "010203aa05060708"),
    ("WORDS", lambda cpu: cpu.write16(0x84, 0xBBCC), "01020304ccbb0708"),
    ("BYTES", lambda cpu: cpu.write32(0x80, -1), "ffffffff05060708"),
])
def test_width_writes_change_only_their_bytes(bench, sim, label, call, units):
    with karvel.connect(label, config=bench.config) as cpu:
        size = cpu.info().unit_size
        first = 0x40 * 2 // size
        cpu.write(first, bytes(range(1, 9)))
        call(cpu)
        assert cpu.read(first, 8 // size).hex() == units


def test_list_names_every_published_cpu(bench, sim):
    listed = karvel.list(config=bench.config)
    assert [(c.label, c.target_type, c.simulator) for c in listed] == [
        ("CPU_1", 8716, True), ("BYTES", 1200, True), ("WORDS", 9316, True),
        ("MIXED", 1200, True)]
    assert [c.cpu_id for c in listed] == sorted(c.cpu_id for c in listed)


def test_list_marks_a_cpu_held_in_a_host_call_busy(bench):
    # STUCK's pause stays in its host until the host is told to release it.
    host = bench.start([os.environ["KARVEL_STUCK_HOST"]], stdin=True)
    host.wait_for_line("stuck host: ready")
    free = karvel.PublishedCpu("FREE", 1, 8716, True)
    with karvel.connect("STUCK", config=bench.config) as cpu:
        pause = threading.Thread(target=cpu.pause)
        pause.start()
        try:
            host.wait_for_line("stuck host: held")
            assert karvel.list(config=bench.config) == [
                free, karvel.PublishedCpu("STUCK", 2, 9716, False, busy=True)]
            text = bench.run([sys.executable, "-m", "karvel", "list"])
            assert text.returncode == 0, text.stderr
            assert text.stdout.splitlines()[1] == (
                "STUCK  cpu id 2, target type 9716, simulator no (busy: a "
                "host call is running; as its host answered before)")
            listed = bench.run([sys.executable, "-m", "karvel", "--json",
                                "list"])
            assert [json.loads(line) for line in listed.stdout.splitlines()
                    ][1] == {"label": "STUCK", "cpuId": 2, "targetType": 9716,
                             "simulator": False, "busy": True}
        finally:
            host.send("release")
            pause.join(DEADLINE)
        assert not pause.is_alive()
    assert karvel.list(config=bench.config)[1] == karvel.PublishedCpu(
        "STUCK", 2, 9716, False)


def test_list_asks_an_older_debugger_what_it_serves(bench):
    older = bench.start([os.environ["KARVEL_OLDER_LISTING"],
                         str(bench.factory_port)], stdin=True)
    older.wait_for_line("older listing: ready")
    assert karvel.list(config=bench.config) == [
        karvel.PublishedCpu("OLDER", 7, 8716, True)]


def test_regs_names_the_registers_the_cpu_knows(bench, sim):
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        found = cpu.regs()
        assert list(found)[:3] == ["PC", "SP", "R0"]
        assert found["R15"] == len(found) - 1
        assert cpu.regs(["PC", "NOPE", "R1"]) == {"PC": found["PC"],
                                                  "R1": found["R1"]}


def test_connect_by_endpoint_needs_no_file(bench, sim, tmp_path):
    empty = tmp_path / "elsewhere"
    empty.mkdir()
    here = os.getcwd()
    os.chdir(empty)
    try:
        for endpoint in ("127.0.0.1:%d" % bench.factory_port,
                         ":%d" % bench.factory_port,
                         "tcp -h 127.0.0.1 -p %d" % bench.factory_port):
            with karvel.connect("WORDS", endpoint=endpoint) as cpu:
                assert cpu.info().target_type == 9316
            assert [c.label for c in karvel.list(endpoint=endpoint)][:1] == [
                "CPU_1"]
        with pytest.raises(karvel.ConfigError):
            karvel.connect("WORDS")
    finally:
        os.chdir(here)


def test_an_endpoint_goes_over_the_file(bench, sim, tmp_path):
    wrong = tmp_path / "wrong.txt"
    closed = free_port()
    wrong.write_text("TargetAdapterFactory.Proxy=TargetAdapterFactory:"
                     "tcp -h 127.0.0.1 -p %d\n" % closed)
    with pytest.raises(karvel.UnreachableError):
        karvel.connect("CPU_1", config=str(wrong))
    with karvel.connect("CPU_1", config=str(wrong),
                        endpoint="127.0.0.1:%d" % bench.factory_port) as cpu:
        assert cpu.info().label == "CPU_1"


CHILD_COUNTS = r"""
import gc, json, os, sys
import karvel

def counts():
    return [len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task"))]

config = sys.argv[1]
result = {"before": counts()}
one = karvel.connect("CPU_1", config=config)
result["one"] = counts()
many = [karvel.connect("BYTES", config=config) for _ in range(50)]
result["fifty"] = counts()
result["communicators"] = karvel._ice.shared_count()
del one, many
gc.collect()
result["dropped"] = counts()
# Never closed, each dropped at once: without the release this ran out of
# descriptors at about a thousand.
for _ in range(300):
    karvel.connect("CPU_1", config=config).read(0, 1)
gc.collect()
result["after"] = counts()
result["left"] = karvel._ice.shared_count()
print(json.dumps(result))
"""


def test_cpus_share_a_communicator_and_free_it_when_dropped(bench, sim):
    result = subprocess.run([sys.executable, "-c", CHILD_COUNTS, bench.config],
                            cwd=bench.dir, capture_output=True, text=True,
                            timeout=DEADLINE * 4)
    assert result.returncode == 0, result.stderr
    counts = json.loads(result.stdout)
    # Fifty CPUs of one configuration hold what one does.
    assert counts["communicators"] == 1
    assert counts["fifty"] == counts["one"]
    assert counts["one"][1] > counts["before"][1]  # Ice's threads
    # Dropped unclosed, they give everything back.
    assert counts["dropped"] == counts["before"]
    assert counts["after"] == counts["before"]
    assert counts["left"] == 0


def silent_port():
    """A loopback listener that accepts and never answers, as a port held
    by something that does not speak Ice; and an event set at each
    accept."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    accepted = threading.Event()
    held = []

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            held.append(connection)
            accepted.set()

    threading.Thread(target=accept, daemon=True).start()
    return listener, accepted, held


def test_ctrl_c_ends_a_connect_that_waits(bench, tmp_path):
    listener, accepted, held = silent_port()
    unbounded = tmp_path / "unbounded.txt"
    # No bound on the connection: only Ctrl-C ends this wait.
    unbounded.write_text("Ice.Override.ConnectTimeout=-1\n")
    try:
        child = bench.start([sys.executable, "-m", "karvel", "--config",
                             str(unbounded), "--connect", "127.0.0.1:%d"
                             % listener.getsockname()[1], "info"])
        assert accepted.wait(DEADLINE)
        child.process.send_signal(signal.SIGINT)
        assert child.process.wait(timeout=DEADLINE) == 130
        child.wait_for_line("karvel: interrupted")
        assert not any("Traceback" in line for line in child.lines)
    finally:
        listener.close()
        for connection in held:
            connection.close()


# Where a Ctrl-C must not be raised, as one is now and then under load once
# the connection is accepted: "start", inside Ice's own Python code while it
# starts an asynchronous call (the future's constructor), where it cannot
# leave and becomes a SystemError (exit 1) with the call lost; "lock", just
# after a `with` took a lock that Ice's threads need (the future's), which it
# would leave taken, so that the communicator's destruction waits for ever.
# Here the signal arrives exactly there, every time.
INTERRUPTED = r"""
import os, signal, socket, sys
import Ice
import karvel
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(1)
started = []
def no_op():
    pass
def interrupted_start(self, *args, original=Ice.InvocationFuture.__init__):
    started.append(self)
    os.kill(os.getpid(), signal.SIGINT)
    original(self, *args)
def interrupted_lock(self, fn, original=Ice.Future.add_done_callback):
    started.append(self)
    self._condition.acquire()
    os.kill(os.getpid(), signal.SIGINT)
    no_op()  # where Python runs the handler: the lock is taken
    self._condition.release()
    original(self, fn)
if sys.argv[1] == "start":
    Ice.InvocationFuture.__init__ = interrupted_start
else:
    Ice.Future.add_done_callback = interrupted_lock
try:
    karvel.connect("CPU_1", endpoint=":%d" % silent.getsockname()[1])
except BaseException as failure:
    print(type(failure).__name__, [f.cancelled() for f in started])
"""


@pytest.mark.parametrize("where", ["start", "lock"])
def test_ctrl_c_where_it_must_not_be_raised_is_held_and_cancels(bench,
                                                                  where):
    result = subprocess.run([sys.executable, "-c", INTERRUPTED, where],
                            cwd=bench.dir, capture_output=True, text=True,
                            timeout=DEADLINE)
    assert result.stdout == "KeyboardInterrupt [True]\n", result.stderr


def test_a_port_that_does_not_speak_ice_fails_bounded_without_a_file(
        bench, tmp_path):
    listener, accepted, held = silent_port()
    nowhere = tmp_path / "no-configuration-here"
    nowhere.mkdir()
    try:
        result = subprocess.run(
            [sys.executable, "-m", "karvel", "--connect",
             "127.0.0.1:%d" % listener.getsockname()[1], "info"],
            cwd=str(nowhere), capture_output=True, text=True,
            timeout=DEADLINE * 2)
        assert result.returncode == 4, result.stderr
        assert "does not speak Ice" in result.stderr
        assert accepted.is_set()
    finally:
        listener.close()
        for connection in held:
            connection.close()


def test_an_interpreter_without_ice_gets_the_fix_on_one_line(bench):
    # -S leaves out the site packages, where Ice for Python lives.
    for argv in (["-S", "-m", "karvel", "info"],
                 ["-S", "-c", "import karvel"]):
        result = subprocess.run([sys.executable, *argv], cwd=bench.dir,
                                capture_output=True, text=True, timeout=60)
        assert result.returncode != 0
        assert "/usr/bin/python3" in result.stderr
        assert "--system-site-packages" in result.stderr
    assert result.stderr.splitlines()[-1].startswith("ImportError: ")
    cli = subprocess.run([sys.executable, "-S", "-m", "karvel", "info"],
                         cwd=bench.dir, capture_output=True, text=True,
                         timeout=60)
    assert cli.returncode == 3
    assert len(cli.stderr.splitlines()) == 1, cli.stderr


def test_a_label_that_is_not_utf8_is_a_karvel_error(bench):
    # Raw bytes 0xff 0xfe in the label, through the file system encoding.
    bench.sim("label=CPU_1", "label=\udcff\udcfeODD")
    with pytest.raises(karvel.Error) as odd:
        karvel.list(config=bench.config)
    assert type(odd.value) is karvel.Error and "UTF-8" in str(odd.value)


def cli(bench, *args, cwd=None):
    return subprocess.run([sys.executable, "-m", "karvel", *args],
                          cwd=cwd or bench.dir, capture_output=True,
                          text=True, timeout=60)


def test_command_line_writes_one_unit_a_value(bench, sim):
    wrote = cli(bench, "--cpu", "CPU_1", "write", "0x101", "5", "0xbeef")
    assert wrote.returncode == 0, wrote.stderr
    assert wrote.stdout == "wrote 2 unit(s) at 0x00000101 page 0\n"
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        # Units 0x101 and 0x102 only: 0x103 stays as it was.
        assert cpu.read(0x100, 4).hex() == "00000500efbe0000"
    # A value that does not fit one unit is refused, and nothing written.
    refused = cli(bench, "--cpu", "CPU_1", "write", "0x101", "7", "0x10000")
    assert refused.returncode == 2 and "does not fit" in refused.stderr
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        assert cpu.read(0x101, 1).hex() == "0500"


def test_command_line_json_names_units_and_words(bench, sim):
    # Options may also follow the command.
    wrote = cli(bench, "write", "0x10", "0x0201", "0x0403", "0x0605",
                "--cpu", "CPU_1", "--json")
    assert json.loads(wrote.stdout) == {
        "address": 16, "page": 0, "units": 3, "unitSize": 2,
        "values": [0x0201, 0x0403, 0x0605]}
    read = json.loads(cli(bench, "--json", "read", "0x10", "3").stdout)
    # Three 2-byte units travel in two words, the last half zero.
    assert read == {"address": 16, "page": 0, "length": 3, "unitSize": 2,
                    "words": [0x04030201, 0x0605]}
    info = json.loads(cli(bench, "--json", "--cpu", "WORDS", "info").stdout)
    assert (info["targetType"], info["unitSize"]) == (9316, 4)
    assert (info["high"], info["middle"], info["low"]) == tuple(
        rules.decompose_processor_id(info["processorId"]).__dict__.values())
    listed = [json.loads(line) for line in
              cli(bench, "--json", "list").stdout.splitlines()]
    assert [c["label"] for c in listed] == ["CPU_1", "BYTES", "WORDS", "MIXED"]
    assert listed[2] == {"label": "WORDS", "cpuId": listed[2]["cpuId"],
                         "targetType": 9316, "simulator": True}
    reg = json.loads(cli(bench, "--json", "reg", "R3", "-1").stdout)
    assert reg == {"register": "R3", "value": 0xFFFFFFFF, "signed": -1}
    failed = cli(bench, "--json", "--cpu", "NOPE", "info")
    assert failed.returncode == 5
    assert json.loads(failed.stdout)["exit"] == 5


@pytest.mark.parametrize("args,status,says", [
    (["reg", "PC", str(2 ** 33 + 5)], 2, "out of range"),
    (["read", "0", "1", "--page", "70000"], 2, "page"),
    (["read", "0xffffffff", "2"], 2, "past 0xffffffff"),
    (["read", "zero", "1"], 2, "no number"),
    (["reg", "NO_SUCH_REGISTER"], 6, "refused"),
])
def test_command_line_refuses_what_is_out_of_range(bench, sim, args, status,
                                                   says):
    result = cli(bench, *args)
    assert result.returncode == status, result.stderr
    assert says in result.stderr
    assert "Traceback" not in result.stderr


def test_command_line_connects_by_endpoint_without_a_file(bench, sim,
                                                          tmp_path):
    nowhere = tmp_path / "no-configuration-here"
    nowhere.mkdir()
    endpoint = "127.0.0.1:%d" % bench.factory_port
    listed = cli(bench, "--connect", endpoint, "list", cwd=str(nowhere))
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout.splitlines()[0].startswith("CPU_1  cpu id ")
    reg = cli(bench, "reg", "PC", "0x1234", "--connect", endpoint,
              cwd=str(nowhere))
    assert reg.stdout == "PC = 0x00001234 (4660)\n"
