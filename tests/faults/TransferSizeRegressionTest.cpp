// The server's checked transfer size at the edges of the 32-bit range: every
// length whose bytes do not fit a signed 32-bit number is refused, so that no
// request sizes a buffer smaller than its units, nor a huge one from a
// negative length (a case the fuzzer found: -1073741825 units of two bytes
// wrapped to a 2 GiB buffer).
#include "server/TransferSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

struct Case {
  int typeCode;
  int length;
  std::optional<std::uint32_t> size;
};

TEST(FaultTransferSize, LengthsBeyondThirtyTwoBitsAreRefusedBothWays) {
  constexpr int minimum = std::numeric_limits<int>::min();
  constexpr int maximum = std::numeric_limits<int>::max();
  const Case cases[] = {
      // Two bytes per unit (family 87).
      {8716, -1073741825, std::nullopt},
      {8716, -1073741824, 4u},
      {8716, minimum, std::nullopt},
      {8716, 1073741823, 2147483648u},
      {8716, 1073741824, std::nullopt},
      // Four bytes per unit (family 93).
      {9312, -536870913, std::nullopt},
      {9312, -536870912, 4u},
      {9312, 536870911, 2147483644u},
      {9312, 536870912, std::nullopt},
      // One byte per unit: every int fits.
      {6000, minimum, 4u},
      {6000, -5, 4u},
      {6000, maximum, 2147483648u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.typeCode) + " length " +
                 std::to_string(c.length));
    EXPECT_EQ(c.size, Karvel::CheckedTransferSize(c.typeCode, c.length));
  }
}

} // namespace
