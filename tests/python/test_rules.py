# SPDX-License-Identifier: MIT
"""The client rules that need no debugger: the transfer rules from the table
the C++ tests read too, the range checks, and reads and writes on recording
proxies: one request with the typed facet, one round trip without it, and
every refusal raised."""

import array
import os

import pytest

import karvel
from karvel import _ice, rules

TABLE = os.path.join(os.path.dirname(__file__), "..", "include",
                     "TransferRules.table")


def table(rule):
    """The rows of the shared table for `rule`, as numbers ("refused" is
    True, "taken" False)."""
    rows = []
    with open(TABLE) as text:
        for line in text:
            words = line.split("#")[0].split()
            if words and words[0] == rule:
                rows.append(tuple(
                    w == "refused" if w in ("refused", "taken")
                    else int(w, 0) for w in words[1:]))
    assert len(rows) >= 5, rule
    return rows


@pytest.mark.parametrize("type_code,size", table("unit"))
def test_unit_size_by_family(type_code, size):
    assert rules.unit_size(type_code) == size


@pytest.mark.parametrize("type_code,length,size", table("transfer"))
def test_transfer_size(type_code, length, size):
    assert rules.transfer_size(type_code, length) == size
    assert rules.transfer_words(type_code, length) == size // 4


@pytest.mark.parametrize("status,target_type,refused", table("type"))
def test_which_type_answers_carry_no_type(status, target_type, refused):
    assert rules.type_refused(status, target_type) == refused


@pytest.mark.parametrize("processor_id,high,middle,low,rebuilt", table("id"))
def test_processor_id_fields(processor_id, high, middle, low, rebuilt):
    fields = rules.decompose_processor_id(processor_id)
    assert (fields.high, fields.middle, fields.low) == (high, middle, low)


def test_words_and_bytes():
    words = rules.bytes_to_words(bytes.fromhex("efbeadde0102"))
    assert words == [rules.signed32(0xDEADBEEF), 0x0201]
    assert words[0] < 0  # Slice int is signed
    assert rules.words_to_bytes(words, 3, 2) == bytes.fromhex("efbeadde0102")


def test_chunks_fit_the_message_and_are_whole_words():
    for type_code in (1200, 8716, 9316):
        units = rules.chunk_units(type_code, 1024)
        size = units * rules.unit_size(type_code)
        assert size % 4 == 0
        assert size + rules.MESSAGE_OVERHEAD_BYTES <= 1024 * 1024


class Answer:
    """A reply that comes when asked for, logged."""

    def __init__(self, log, name, value):
        self.log, self.name, self.value = log, name, value

    def result(self):
        self.log.append("reply " + self.name)
        if isinstance(self.value, Exception):
            raise self.value
        return self.value

    def add_done_callback(self, callback):
        callback(self)  # the reply is there as soon as it is asked for

    def cancel(self):
        pass


class RecordingCpu:
    """Answers as a CPU of type `type_code` holding `words` would, on the
    default facet (`plain`) and, unless `typed` is False, on the typed one.
    `status` is what its memory operations answer."""

    def __init__(self, type_code, words, typed=True, status=0):
        self.log = []
        self.type_code, self.words, self.status = type_code, words, status
        self.type_status = 0
        self.typed_missing = None if typed else \
            _ice.Ice.FacetNotExistException()
        self.written = []

    def answer(self, name, value):
        self.log.append("send " + name)
        return Answer(self.log, name, value)

    # The default facet.
    def GetTypeAsync(self):
        # A refusal carries no type; a host's own status comes beside one.
        return self.answer("GetType", (
            self.type_status,
            0 if self.type_status == -1 else self.type_code))

    def MemoryReadAsync(self, where, length):
        return self.answer("MemoryRead", (self.status, self.words, length))

    def MemoryWriteAsync(self, where, words, length):
        self.written.append(("plain", where.address, list(words), length))
        return self.answer("MemoryWrite", (self.status, length))

    # Each synchronous form sends, then waits for its reply.
    def GetType(self):
        return self.GetTypeAsync().result()

    def MemoryRead(self, where, length):
        return self.MemoryReadAsync(where, length).result()

    def MemoryWrite(self, where, words, length):
        return self.MemoryWriteAsync(where, words, length).result()

    def MemoryReadTyped(self, where, length):
        return self.MemoryReadTypedAsync(where, length).result()

    def MemoryWriteTyped(self, where, assumed, words, length):
        return self.MemoryWriteTypedAsync(where, assumed, words,
                                          length).result()

    # The typed facet.
    def MemoryReadTypedAsync(self, where, length):
        if self.typed_missing:
            return self.answer("MemoryReadTyped", self.typed_missing)
        if self.type_status == -1:  # refused before the host was asked
            return self.answer("MemoryReadTyped",
                               (-1, 0, array.array("i"), length))
        return self.answer("MemoryReadTyped", (
            self.status, self.type_code, array.array("i", self.words),
            length))

    def MemoryWriteTypedAsync(self, where, assumed, words, length):
        if self.typed_missing:
            return self.answer("MemoryWriteTyped", self.typed_missing)
        if assumed != self.type_code:
            return self.answer("MemoryWriteTyped", (
                _ice.Wexen.MemoryTypeChanged, self.type_code, 0))
        self.written.append(("typed", where.address, list(words), length))
        return self.answer("MemoryWriteTyped",
                           (self.status, self.type_code, length))


def on(proxy, known_type=8716):
    cpu = karvel.Cpu.__new__(karvel.Cpu)
    cpu._proxy = cpu._typed = proxy
    cpu._label, cpu._type, cpu._message_kib = "CPU_1", known_type, 1024
    cpu._typed_missing = False
    return cpu


@pytest.mark.parametrize("typed", [True, False])
def test_a_read_is_one_round_trip(typed):
    proxy = RecordingCpu(8716, [0x04030201, 0x08070605], typed=typed)
    assert on(proxy).read(0, 3) == bytes(range(1, 7))
    sent = [e for e in proxy.log if e.startswith("send")]
    replies = [e for e in proxy.log if e.startswith("reply")]
    # Every request of the last try is out before any reply is awaited.
    last = proxy.log[proxy.log.index(sent[-1]):]
    assert all(e.startswith("reply") for e in last[1:])
    if typed:
        assert sent == ["send MemoryReadTyped"]
    else:
        assert sent[-2:] == ["send GetType", "send MemoryRead"]
        assert len(replies) == 3  # the facet's refusal, then both


def test_without_the_facet_it_is_not_asked_again():
    proxy = RecordingCpu(8716, [1, 2], typed=False)
    cpu = on(proxy)
    cpu.read(0, 2)
    cpu.read(0, 2)
    assert proxy.log.count("send MemoryReadTyped") == 1


@pytest.mark.parametrize("missing", [
    _ice.Ice.FacetNotExistException, _ice.Ice.OperationNotExistException,
    # A servant locator that knows only the CPU's own object.
    _ice.Ice.ObjectNotExistException])
def test_every_answer_of_a_peer_without_the_facet_falls_back(missing):
    proxy = RecordingCpu(1200, [0x44434241], typed=False)
    proxy.typed_missing = missing()
    assert on(proxy).read(0, 4) == b"ABCD"
    cpu = on(RecordingCpu(1200, [0], typed=False))
    cpu._proxy.typed_missing = missing()
    cpu.write(0, b"wxyz")
    assert cpu._proxy.written == [("plain", 0, [0x7A797877], 4)]


@pytest.mark.parametrize("typed", [True, False])
def test_a_read_keeps_only_the_words_its_type_covers(typed):
    # A debugger sizing by a larger unit sends more words than asked for.
    proxy = RecordingCpu(1200, [0x04030201, 0x08070605, 0x0C0B0A09],
                         typed=typed)
    assert on(proxy).read(0, 5) == bytes(range(1, 6))


@pytest.mark.parametrize("typed", [True, False])
def test_a_refused_type_query_takes_the_type_last_reported(typed):
    # The rule the C++ client applies: -1 with type 0 carries no type, and
    # the read is bounded by the one known; another status beside a type is
    # the host's own and the type stands.
    proxy = RecordingCpu(9316, [0x04030201], typed=typed)
    proxy.type_status = -1
    if typed:
        # The typed facet refuses the whole call so, and the read with it.
        with pytest.raises(karvel.TargetError) as refused:
            on(proxy, known_type=1200).read(0, 1)
        assert refused.value.status == -1
    else:
        assert on(proxy, known_type=1200).read(0, 1) == b"\x01"
    proxy = RecordingCpu(9316, [0x04030201], typed=False)
    proxy.type_status = -5
    assert on(proxy, known_type=1200).read(0, 1) == bytes(range(1, 5))


def test_a_refused_type_query_with_no_type_known_fails_the_read():
    proxy = RecordingCpu(8716, [1], typed=False)
    proxy.type_status = -1
    with pytest.raises(karvel.TargetError) as refused:
        on(proxy, known_type=None).read(0, 1)
    assert refused.value.status == -1


@pytest.mark.parametrize("typed", [True, False])
def test_a_short_reply_is_an_error_not_short_data(typed):
    proxy = RecordingCpu(8716, [0x04030201], typed=typed)
    with pytest.raises(karvel.Error):
        on(proxy).read(0, 3)


@pytest.mark.parametrize("typed", [True, False])
@pytest.mark.parametrize("status", [-1, -3, 1])
def test_a_refused_write_raises_with_the_status(typed, status):
    proxy = RecordingCpu(8716, [], typed=typed, status=status)
    with pytest.raises(karvel.TargetError) as refused:
        on(proxy).write(0x10, b"\1\2\3\4")
    assert (refused.value.status, refused.value.operation) == (status, "write")


@pytest.mark.parametrize("typed", [True, False])
@pytest.mark.parametrize("status", [-1, -3])
def test_a_refused_read_raises_with_the_status(typed, status):
    proxy = RecordingCpu(8716, [0], typed=typed, status=status)
    with pytest.raises(karvel.TargetError) as refused:
        on(proxy).read(0x10, 2)
    assert refused.value.status == status


def test_a_write_sends_the_units_in_place_padded_to_a_word():
    proxy = RecordingCpu(8716, [])
    on(proxy).write(0x10, bytes.fromhex("efbeadde0102"))
    assert proxy.written == [
        ("typed", 0x10, [rules.signed32(0xDEADBEEF), 0x0201], 3)]


def test_a_write_sized_by_an_old_type_is_sized_again():
    # The CPU turned from 2-byte units to 1-byte units: the typed write
    # refuses, nothing is written, and the bytes go as 4 units of the new.
    proxy = RecordingCpu(1200, [])
    on(proxy, known_type=8716).write(0x10, b"\1\2\3\4")
    assert proxy.written == [("typed", 0x10, [0x04030201], 4)]


@pytest.mark.parametrize("call", [
    lambda cpu: cpu.read(0, 1, page=70000),
    lambda cpu: cpu.read(0, 1, page=-1),
    lambda cpu: cpu.read(2 ** 32, 1),
    lambda cpu: cpu.read(-2 ** 31 - 1, 1),
    lambda cpu: cpu.read(0, -1),
    lambda cpu: cpu.read(0xFFFFFFFF, 2),  # past the last address
    lambda cpu: cpu.write(0xFFFFFFFF, b"\0\0\0\0"),
    lambda cpu: cpu.write(0, b"\1\2\3"),  # not whole 2-byte units
    lambda cpu: cpu.reg("PC", 2 ** 33 + 5),
    lambda cpu: cpu.reg("PC", -2 ** 31 - 1),
    lambda cpu: cpu.map(0, 2 ** 32),
    lambda cpu: cpu.write16(1, 0),        # unaligned
    lambda cpu: cpu.write8(0, 256),
    lambda cpu: cpu.write32(0, 2 ** 32),
    lambda cpu: cpu.read32(2 ** 33, 0),   # past the last unit's bytes
])
def test_out_of_range_arguments_raise_before_anything_is_sent(call):
    proxy = RecordingCpu(8716, [0, 0])
    cpu = on(proxy)
    cpu._info = karvel.CpuInfo("CPU_1", 0, 8716, 8716, 0, True)
    with pytest.raises(ValueError):
        call(cpu)
    assert proxy.log == []


def test_wrap_lets_a_range_go_on_at_address_zero():
    proxy = RecordingCpu(8716, [0x04030201])
    assert on(proxy).read(0xFFFFFFFF, 2, wrap=True) == bytes(range(1, 5))
