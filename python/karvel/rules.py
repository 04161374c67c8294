# SPDX-License-Identifier: MIT
"""The transfer rules a client must apply as the debugger does: unit sizes
by type code, word arrays by units, the packing of units in words, the
processor-id layout and when a type query carries no type. Each mirrors its
C++ form in include/Karvel/TargetRules.h; one table of cases checks both."""

import dataclasses
import functools
import struct

# The part of an Ice message that is not words (headers, encapsulation,
# location, lengths), with room to spare; the C++ command line uses the same.
MESSAGE_OVERHEAD_BYTES = 4096

INT_MAX = 0x7FFFFFFF
UINT32_MAX = 0xFFFFFFFF
PAGE_MAX = 0xFFFF


@functools.lru_cache(maxsize=256)
def unit_size(type_code):
    """Bytes per target unit: 4 for families 93 and 97, 2 for 86 to 88, else
    1. The family is the code over 100 (codes below 10000) or over 1000, taken
    as unsigned 32-bit."""
    divisor = 100 if type_code < 10000 else 1000
    family = (type_code & UINT32_MAX) // divisor
    if family in (93, 97):
        return 4
    if family in (86, 87, 88):
        return 2
    return 1


def units_per_word(type_code):
    return 4 // unit_size(type_code)


def transfer_size(type_code, length):
    """Bytes of the word array for `length` units, as a 32-bit host computes
    them: length times the unit size, wrapping; at least 4 (read as signed);
    rounded up to whole words, wrapping to 0 above 4294967292."""
    size = (length * unit_size(type_code)) & UINT32_MAX
    if signed32(size) < 4:
        size = 4
    return ((size + 3) & ~3) & UINT32_MAX


def transfer_words(type_code, units):
    """Words of the array for `units` units: at least one, whole words."""
    return transfer_size(type_code, units) // 4


def type_refused(status, target_type):
    """Whether a GetType answer carries no type: only a retiring channel's
    refusal, -1 with type 0. Any other status beside a type is the host's
    own and the type stands, as the C++ client takes it."""
    return status == -1 and target_type == 0


@dataclasses.dataclass(frozen=True)
class ProcessorIdFields:
    high: int    # bits 22-31
    middle: int  # bits 10-21
    low: int     # bits 3-9


def decompose_processor_id(processor_id):
    """The three fields of a packed processor id; bits 0-2 are not
    carried."""
    bits = processor_id & UINT32_MAX
    return ProcessorIdFields((bits >> 22) & 0x3FF, (bits >> 10) & 0xFFF,
                             (bits >> 3) & 0x7F)


@functools.lru_cache(maxsize=64)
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
    value &= UINT32_MAX
    return value - 0x100000000 if value > INT_MAX else value


def signed16(value):
    """The page travels as a Slice short; the host sees it unsigned again."""
    value &= 0xFFFF
    return value - 0x10000 if value > 0x7FFF else value


def check_int(name, value, low, high):
    """`value` as an int within [low, high], or ValueError (TypeError for
    what is no integer): nothing out of range is ever cut to fit."""
    if type(value) is not int:  # noqa: E721, the one a caller gives most
        if isinstance(value, bool) or not hasattr(value, "__index__"):
            raise TypeError("%s must be an integer, not %s"
                            % (name, type(value).__name__))
        value = value.__index__()
    if not low <= value <= high:
        raise ValueError("%s %s is out of range (%s to %s)"
                         % (name, _shown(value), _shown(low), _shown(high)))
    return value


def _shown(number):
    return "%d" % number if -1024 <= number <= 1024 else (
        "-0x%x" % -number if number < 0 else "0x%x" % number)


def check_word(name, value):
    """A 32-bit value given signed or unsigned, as it travels."""
    return signed32(check_int(name, value, -0x80000000, UINT32_MAX))


def check_page(page):
    return signed16(check_int("page", page, 0, PAGE_MAX))


def check_address(addr):
    """A unit address, signed or unsigned 32-bit; unsigned from here."""
    return check_int("address", addr, -0x80000000, UINT32_MAX) & UINT32_MAX


def check_range(addr, units, wrap):
    """`units` from unit address `addr`; a range past 0xffffffff is refused
    unless `wrap` lets it go on at 0, as the target's addresses do."""
    units = check_int("units", units, 0, UINT32_MAX + 1)
    if not wrap and addr + units > UINT32_MAX + 1:
        raise ValueError("%d unit(s) from 0x%x run past 0xffffffff; give "
                         "wrap=True to go on at address 0" % (units, addr))
    return units


def words_to_bytes(words, units, size):
    """The first `units` units of `words` as bytes in address order, each
    unit little-endian: the lowest address sits in a word's lowest bits, so
    this is the words' little-endian bytes, cut to the units."""
    count = (units * size + 3) // 4
    if isinstance(words, (bytes, bytearray, memoryview)):
        return bytes(words[:units * size])
    return struct.pack("<%di" % count, *words[:count])[:units * size]


def bytes_to_words(data):
    """Packs bytes of whole units into signed words, zero-padding the last."""
    data = bytes(data)
    padded = data + b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%di" % (len(padded) // 4), padded))
