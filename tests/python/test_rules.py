# SPDX-License-Identifier: MIT
"""The client rules that need no debugger: sizes, packing, and the one round
trip of a read, shown on a recording proxy."""

import pytest

import karvel
from karvel import rules


@pytest.mark.parametrize("type_code,size", [
    (8716, 2), (87110, 2), (8600, 2), (8899, 2), (9316, 4), (9700, 4),
    (1200, 1), (0, 1), (-1, 1), (93000, 4), (9200, 1)])
def test_unit_size_by_family(type_code, size):
    assert rules.unit_size(type_code) == size


@pytest.mark.parametrize("type_code,units,words", [
    (1200, 0, 1), (1200, 1, 1), (1200, 5, 2), (8716, 3, 2), (8716, 4, 2),
    (9316, 3, 3)])
def test_transfer_words(type_code, units, words):
    assert rules.transfer_words(type_code, units) == words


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
    def __init__(self, log, name, value):
        self.log, self.name, self.value = log, name, value

    def result(self):
        self.log.append("reply " + self.name)
        return self.value


class RecordingProxy:
    """Answers as a CPU of type `type_code` holding `words` would."""

    def __init__(self, type_code, words):
        self.log = []
        self.type_code, self.words = type_code, words

    def GetTypeAsync(self):
        self.log.append("send GetType")
        return Answer(self.log, "GetType", (0, self.type_code))

    def MemoryReadAsync(self, where, length):
        self.log.append("send MemoryRead")
        return Answer(self.log, "MemoryRead", (0, self.words, length))


def reader(proxy):
    cpu = karvel.Cpu.__new__(karvel.Cpu)
    cpu._proxy, cpu._label, cpu._type, cpu._message_kib = (
        proxy, "CPU_1", 8716, 1024)
    return cpu


def test_a_read_sends_the_type_query_with_the_transfer():
    proxy = RecordingProxy(8716, [0x04030201, 0x08070605])
    assert reader(proxy).read(0, 3) == bytes(range(1, 7))
    # Both requests are out before either reply is awaited.
    assert proxy.log[:2] == ["send GetType", "send MemoryRead"]


def test_a_read_keeps_only_the_words_its_type_covers():
    # A debugger sizing by a larger unit sends more words than asked for.
    proxy = RecordingProxy(1200, [0x04030201, 0x08070605, 0x0C0B0A09])
    assert reader(proxy).read(0, 5) == bytes(range(1, 6))


def test_a_refused_type_query_fails_the_read():
    proxy = RecordingProxy(8716, [1])
    proxy.GetTypeAsync = lambda: Answer(proxy.log, "GetType", (-1, 0))
    with pytest.raises(karvel.TargetError) as refused:
        reader(proxy).read(0, 1)
    assert refused.value.status == -1


def test_a_short_reply_is_an_error_not_short_data():
    proxy = RecordingProxy(8716, [0x04030201])
    with pytest.raises(karvel.Error):
        reader(proxy).read(0, 3)
