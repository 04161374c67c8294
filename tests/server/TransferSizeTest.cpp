// SPDX-License-Identifier: MIT
// The server's checked transfer size: the plain rule for every length whose
// bytes fit a signed 32-bit number, and a refusal for the others, at both
// ends of the range and for each unit size. Below the range the plain rule
// would size a huge buffer from a negative length (a case the fuzzer found:
// -1073741825 units of two bytes wrapped to 2 GiB); above it, a buffer smaller
// than the units the host is told to transfer. Over Ice the message limit
// refuses most of these lengths first, so only this table sees the bounds.
#include "server/TransferSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

namespace {

constexpr int minimum = std::numeric_limits<int>::min();
constexpr int maximum = std::numeric_limits<int>::max();

struct CheckedCase {
  int typeCode;
  int length;
  std::optional<std::uint32_t> bytes;
};

void PrintTo(const CheckedCase &c, std::ostream *out) {
  *out << "type " << c.typeCode << " length " << c.length;
}

class ServerCheckedTransferSize : public ::testing::TestWithParam<CheckedCase> {
};

TEST_P(ServerCheckedTransferSize, Table) {
  const CheckedCase &c = GetParam();
  EXPECT_EQ(Karvel::CheckedTransferSize(c.typeCode, c.length), c.bytes)
      << "type " << c.typeCode << " length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(
    ServerRule, ServerCheckedTransferSize,
    ::testing::Values(
        // 0xC0000000 bytes: the plain rule would size 4 bytes for them.
        CheckedCase{8700, 0x60000000, std::nullopt},
        CheckedCase{9300, 0x20000000, std::nullopt}, // exactly 2^31 bytes
        CheckedCase{9300, 0x40000000, std::nullopt}, // wraps to 0 unchecked
        CheckedCase{9300, 0x1FFFFFFF, 0x7FFFFFFCu},
        CheckedCase{8700, 0x3FFFFFFF, 0x80000000u},
        CheckedCase{5500, 0x7FFFFFFF, 0x80000000u}, CheckedCase{8700, 3, 8u},
        CheckedCase{9300, 0, 4u}, CheckedCase{9300, -5, 4u},
        CheckedCase{5500, INT32_MIN, 4u}));

// Both bounds for each unit size: the last length accepted and the first
// refused, below zero and above it.
INSTANTIATE_TEST_SUITE_P(ServerBounds, ServerCheckedTransferSize,
                         ::testing::Values(
                             // Two bytes per unit (family 87).
                             CheckedCase{8716, minimum, std::nullopt},
                             CheckedCase{8716, -1073741825, std::nullopt},
                             CheckedCase{8716, -1073741824, 4u},
                             CheckedCase{8716, 1073741823, 2147483648u},
                             CheckedCase{8716, 1073741824, std::nullopt},
                             // Four bytes per unit (family 93).
                             CheckedCase{9312, minimum, std::nullopt},
                             CheckedCase{9312, -536870913, std::nullopt},
                             CheckedCase{9312, -536870912, 4u},
                             CheckedCase{9312, 536870911, 2147483644u},
                             CheckedCase{9312, 536870912, std::nullopt},
                             // One byte per unit: every int fits.
                             CheckedCase{6000, minimum, 4u},
                             CheckedCase{6000, -5, 4u},
                             CheckedCase{6000, maximum, 2147483648u}));

} // namespace
