// SPDX-License-Identifier: MIT
// The transfer-size rule and the processor-id layout that both ends of a
// memory transfer must apply alike.
#include <Karvel/MessageSize.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

struct SizeCase {
  int typeCode;
  int length;
  std::uint32_t bytes;
};

// Test names show the case.
void PrintTo(const SizeCase &c, std::ostream *out) {
  *out << "type " << c.typeCode << " length " << c.length;
}

class IncludeTransferSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IncludeTransferSize, Table) {
  const SizeCase &c = GetParam();
  EXPECT_EQ(Karvel::TransferSize(c.typeCode, c.length), c.bytes)
      << "type " << c.typeCode << " length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(
    IncludeRule, IncludeTransferSize,
    ::testing::Values(
        SizeCase{8700, 3, 8},   // family 87: 2 bytes a unit
        SizeCase{8612, 2, 4},   // family 86
        SizeCase{8899, 5, 12},  // family 88
        SizeCase{9300, 1, 4},   // family 93: 4 bytes a unit
        SizeCase{9712, 3, 12},  // family 97
        SizeCase{5500, 10, 12}, // any other family: 1 byte, rounded up
        SizeCase{9999, 3, 4},   // the last four-digit code, family 99
        SizeCase{87000, 3, 8},  // five digits: divisor 1000, family 87
        SizeCase{93010, 3, 12}, // five digits, family 93
        SizeCase{12345, 5, 8},  // five digits, family 12
        SizeCase{10000, 5, 8},  // family 10, not 100
        SizeCase{870000, 3, 4}, // six digits: family 870, 1 byte a unit
        SizeCase{-8700, 3, 4},  // read unsigned: a huge family, 1 byte
        // At least one word, for each unit size: 1, 2 and 4 bytes.
        SizeCase{5500, 0, 4}, SizeCase{5500, 1, 4}, SizeCase{5500, 4, 4},
        SizeCase{5500, 5, 8}, SizeCase{5500, -1, 4}, SizeCase{8700, 0, 4},
        SizeCase{8700, 1, 4}, SizeCase{8700, 2, 4}, SizeCase{8700, -3, 4},
        SizeCase{9300, 0, 4}, SizeCase{9300, 1, 4}, SizeCase{9300, 2, 8},
        SizeCase{9300, -1, 4}, SizeCase{8700, -1, 4}, // negative length
        SizeCase{5500, INT32_MIN, 4},
        // Wrapping 32-bit products.
        SizeCase{9300, 0x40000000, 4}, // 2^32 wraps to 0
        SizeCase{9300, 0x20000000, 4}, // 0x80000000 reads negative
        SizeCase{8700, 0x40000000, 4},
        SizeCase{8700, 0x7FFFFFFF, 4}, // 0xFFFFFFFE reads negative
        // Products that read 0xFFFFFFFD..0xFFFFFFFF unsigned are negative
        // signed, so they become 4 before rounding could wrap them to 0.
        SizeCase{5500, -3, 4},
        SizeCase{5500, 0x7FFFFFFD, 0x80000000}, // largest rounding up
        SizeCase{9300, 0x1FFFFFFF, 0x7FFFFFFC}));

struct IdCase {
  std::uint32_t id;
  int high, middle, low;
  std::uint32_t rebuilt;
};

void PrintTo(const IdCase &c, std::ostream *out) {
  *out << "id 0x" << std::hex << std::uppercase << c.id;
}

class IncludeProcessorId : public ::testing::TestWithParam<IdCase> {};

TEST_P(IncludeProcessorId, DecomposesAndRebuilds) {
  const IdCase &c = GetParam();
  const Karvel::ProcessorIdFields fields =
      Karvel::DecomposeProcessorId(static_cast<int>(c.id));
  EXPECT_EQ(fields.high, c.high);
  EXPECT_EQ(fields.middle, c.middle);
  EXPECT_EQ(fields.low, c.low);
  EXPECT_EQ(static_cast<std::uint32_t>(Karvel::RebuildProcessorId(fields)),
            c.rebuilt);
}

INSTANTIATE_TEST_SUITE_P(
    IncludeLayout, IncludeProcessorId,
    ::testing::Values(IdCase{0xFFFFFFFF, 1023, 4095, 127, 0xFFFFFFF8},
                      IdCase{0x00000000, 0, 0, 0, 0},
                      IdCase{0x00000007, 0, 0, 0, 0},
                      IdCase{0x00400408, 1, 1, 1, 0x00400408},
                      IdCase{0x80000000, 512, 0, 0, 0x80000000},
                      IdCase{0x003FFC00, 0, 4095, 0, 0x003FFC00},
                      IdCase{0x1234567F, 0x48, 0xD15, 0x4F, 0x12345678}));

TEST(IncludeProcessorId, RebuildWrapsIn32Bits) {
  Karvel::ProcessorIdFields fields;
  fields.high = 1024; // one past the field: 2^32 wraps away
  fields.middle = 1;
  EXPECT_EQ(Karvel::RebuildProcessorId(fields), 1 << 10);
}

// Ice takes 0 or less as no limit at all; the service and the tools must
// both see that, not a zero-byte limit.
TEST(IncludeMessageSize, KibibytesOrNoLimit) {
  struct Case {
    int kib;
    std::uint64_t bytes;
  };
  const Case cases[] = {{1024, 1u << 20},
                        {1, 1024},
                        {0, Karvel::NoMessageSizeLimit},
                        {-1, Karvel::NoMessageSizeLimit},
                        {0x7fffffff, 0x7fffffffull * 1024}};
  for (const Case &c : cases)
    EXPECT_EQ(Karvel::MessageSizeBytes(c.kib), c.bytes) << c.kib;
}

} // namespace
