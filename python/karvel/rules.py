# SPDX-License-Identifier: MIT
"""The transfer rules a client must apply as the debugger does: unit sizes
by type code, word arrays by units, and the packing of units in words."""

# The part of an Ice message that is not words (headers, encapsulation,
# location, lengths), with room to spare; the C++ command line uses the same.
MESSAGE_OVERHEAD_BYTES = 4096

INT_MAX = 0x7FFFFFFF


def unit_size(type_code):
    """Bytes per target unit: 4 for families 93 and 97, 2 for 86 to 88, else
    1. The family is the code over 100 (codes below 10000) or over 1000, taken
    as unsigned 32-bit."""
    divisor = 100 if type_code < 10000 else 1000
    family = (type_code & 0xFFFFFFFF) // divisor
    if family in (93, 97):
        return 4
    if family in (86, 87, 88):
        return 2
    return 1


def transfer_words(type_code, units):
    """Words of the array for `units` units: at least one, whole words."""
    size = max(units * unit_size(type_code), 4)
    return (size + 3) // 4


def units_per_word(type_code):
    return 4 // unit_size(type_code)


def chunk_units(type_code, message_size_max_kib):
    """Units per call so that the words fit one message of the given limit
    (Ice.MessageSizeMax, KiB; 0 means no limit, kept at 16 MiB a call): a
    whole number of words, so every call but the last fills its words."""
    limit = message_size_max_kib * 1024 if message_size_max_kib > 0 else 16 << 20
    limit = (limit - MESSAGE_OVERHEAD_BYTES if limit > 2 * MESSAGE_OVERHEAD_BYTES
             else MESSAGE_OVERHEAD_BYTES)
    words = max(min(limit, INT_MAX) // 4, 1)
    return min(words * units_per_word(type_code), INT_MAX)


def signed32(value):
    """Words and register values travel as Slice int (signed 32-bit)."""
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value > 0x7FFFFFFF else value


def signed16(value):
    """The page travels as a Slice short; the host sees it unsigned again."""
    value &= 0xFFFF
    return value - 0x10000 if value > 0x7FFF else value


def words_to_bytes(words, units, size):
    """The first `units` units of `words` as bytes in address order, each
    unit little-endian: the lowest address sits in a word's lowest bits, so
    this is the words' little-endian bytes, cut to the units."""
    raw = b"".join((w & 0xFFFFFFFF).to_bytes(4, "little") for w in words)
    return raw[:units * size]


def bytes_to_words(data):
    """Packs bytes of whole units into signed words, zero-padding the last."""
    padded = bytes(data) + b"\0" * (-len(data) % 4)
    return [signed32(int.from_bytes(padded[i:i + 4], "little"))
            for i in range(0, len(padded), 4)]
