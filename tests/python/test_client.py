# SPDX-License-Identifier: MIT
"""The Python client against karvel-sim, and against the C++ client
(`karvel dump` and `karvel restore`) on the same bytes."""

import os
import subprocess
import sys

import pytest

import karvel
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
