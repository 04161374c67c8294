// SPDX-License-Identifier: MIT
// The client's local CPU description: processor-type derivation, id rebuild
// and label copying, all without any remote peer.
#include "client/KarvelCpuInfo.h"

#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

using Orvo::Mek::Wexen::KarvelCpuInfo;

// One table row: two fields of a processor id and the processor type expected from them.
struct Derivation {
  int idMiddle;
  int idLow;
  int processorType;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its fields and
// not as raw bytes.
void PrintTo(const Derivation &row, std::ostream *out) {
  *out << "middle " << row.idMiddle << " low " << row.idLow;
}

class ClientCpuInfoDerivation : public ::testing::TestWithParam<Derivation> {};

// Each row goes through both the object and the static function, so the two cannot drift apart
// unnoticed.
TEST_P(ClientCpuInfoDerivation, ReadsTheHexTextBackAsDecimal) {
  const Derivation &row = GetParam();
  KarvelCpuInfo info(0, row.idMiddle, row.idLow, 0, false, "CPU");
  EXPECT_EQ(row.processorType, info.GetProcessorType());
  EXPECT_EQ(row.processorType,
            KarvelCpuInfo::DeriveProcessorType(row.idMiddle, row.idLow));
}

// For 0x87 the shift by 8 gives the text "8700", read as decimal 8700, and the low field 16 makes
// 8716. A hex letter ends the number. The rows for 0x99 pin the switch at 100: 99 gives 9900 + 99
// = 9999, while 100 gives 9900 * 10 + 100 = 99100.
INSTANTIATE_TEST_SUITE_P(
    ClientExamples, ClientCpuInfoDerivation,
    ::testing::Values(Derivation{0x87, 16, 8716}, // 8700 + 16
                      Derivation{0x86, 0, 8600},  // 8600
                      Derivation{6, 0, 6000},     // below 16: shifted by 12
                      Derivation{0x2A, 0, 2},     // "2A00" reads as 2
                      Derivation{0x2A, 5, 7},     // ... plus the low field
                      Derivation{0x87, 110,
                                 87110},     // low >= 100: times 10 plus low
                      Derivation{0xC, 9, 9}, // "C000" reads as 0
                      Derivation{0xF, 3, 3}, // "F000" reads as 0
                      Derivation{0x10, 0, 1000}, // 16 is the first shifted by 8
                      Derivation{0x93, 16, 9316}, Derivation{0x12, 50, 1250},
                      Derivation{0, 0, 0}, Derivation{0x99, 99, 9999},
                      Derivation{0x99, 100, 99100}));

TEST(ClientCpuInfo, RebuildsTheProcessorIdFromItsFields) {
  // All bits set: bits 0 to 2 are not carried.
  const Karvel::ProcessorIdFields all = Karvel::DecomposeProcessorId(-1);
  KarvelCpuInfo full(all.high, all.middle, all.low, 0, false, "");
  EXPECT_EQ(static_cast<int>(0xFFFFFFF8u), full.GetProcessorID());

  // 0x21C80 is 0x87 * 1024 + 16 * 8, so middle is 0x87 and low is 16. The added 0x5 lies in the
  // three lowest bits and is gone after the rebuild.
  const Karvel::ProcessorIdFields some =
      Karvel::DecomposeProcessorId(0x21C80 | 0x5);
  KarvelCpuInfo partial(some.high, some.middle, some.low, 0, false, "");
  EXPECT_EQ(0x21C80, partial.GetProcessorID());
  EXPECT_EQ(8716, partial.GetProcessorType());
}

TEST(ClientCpuInfo, KeepsRevisionAndSimulatorFlag) {
  KarvelCpuInfo info(1, 2, 3, 42, true, "x");
  EXPECT_EQ(42, info.SiliconRevision());
  EXPECT_TRUE(info.Simulator());
}

// The size passed must cover the terminator too: "abc" is refused at 3 and accepted at 4.
TEST(ClientCpuInfo, CopiesTheLabelOnlyWhenItFits) {
  KarvelCpuInfo info(0, 0x87, 16, 1, true, "abc");
  char buffer[8];

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(-1, info.GetLabel(buffer, 3));
  // Comparing all eight bytes by length, not as a C string, shows that a refused copy leaves the
  // buffer untouched.
  EXPECT_EQ(std::string(8, '#'), std::string(buffer, 8));

  EXPECT_EQ(0, info.GetLabel(buffer, 4));
  EXPECT_STREQ("abc", buffer);
  // The fill byte just after the terminator survives, so a copy does not pad the rest of the
  // buffer.
  EXPECT_EQ('#', buffer[4]);

  EXPECT_EQ(-1, info.GetLabel(buffer, 0));
  EXPECT_EQ(-1, info.GetLabel(nullptr, 8));
}

TEST(ClientCpuInfo, EmptyLabelNeedsOneByte) {
  KarvelCpuInfo info(0, 0, 0, 0, false, "");
  char buffer[2] = {'#', '#'};
  EXPECT_EQ(-1, info.GetLabel(buffer, 0));
  EXPECT_EQ('#', buffer[0]);
  EXPECT_EQ(0, info.GetLabel(buffer, 1));
  EXPECT_EQ('\0', buffer[0]);
}

} // namespace
