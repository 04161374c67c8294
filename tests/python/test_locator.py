# SPDX-License-Identifier: MIT
"""The C++ client against a debugger that serves through a servant locator
knowing only the default facet: its lookup and typed facets are answered
with ObjectNotExistException, and the client keeps to the plain interface."""

import os
import sys

import pytest

PEER = os.path.join(os.path.dirname(__file__), "locator_peer.py")


@pytest.fixture
def peer(bench):
    child = bench.start([sys.executable, PEER, bench.config,
                         "LOC_A", "8716", "LOC_B", "8716"])
    child.wait_for_line("ready")
    return child


def karvel_cli(bench, *args):
    return bench.run([bench.tool("karvel"), *args])


def test_a_locator_peer_is_read_and_written_through_the_plain_interface(
        bench, peer):
    data = bytes(range(1, 9))
    source = os.path.join(bench.dir, "in.bin")
    with open(source, "wb") as out:
        out.write(data)
    written = karvel_cli(bench, "--cpu", "LOC_B", "restore", source, "0x40")
    assert written.returncode == 0, written.stdout + written.stderr
    target = os.path.join(bench.dir, "out.bin")
    read = karvel_cli(bench, "--cpu", "LOC_B", "dump", "0x40", "4", target)
    assert read.returncode == 0, read.stdout + read.stderr
    with open(target, "rb") as got:
        assert got.read() == data
    # The description came by the four plain calls, and memory by the plain
    # MemoryRead and MemoryWrite with their GetType.
    for name in ("GetProcessorID", "GetLabel", "GetType", "MemoryWrite",
                 "MemoryRead"):
        peer.wait_for_line("call " + name)


def test_an_unknown_label_at_a_locator_peer_is_no_such_cpu(bench, peer):
    result = karvel_cli(bench, "--cpu", "NOPE", "info")
    assert result.returncode != 0
    assert "NOPE" in result.stdout + result.stderr
