// SPDX-License-Identifier: MIT
// Byte ranges over CPUs of 1-, 2- and 4-byte units, on the simulator's CPU:
// the right units move, partial units keep their other bytes, large requests
// split into transfers, and failures are reported, not zeroed; and the md
// layout both byte-command sets print.
#include "common/UnitMemory.h"
#include "FakeHost.h"
#include "sim/SimulatedCpu.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using KarvelTest::FakeHost;
using KarvelTest::HostAnswers;
using KarvelTool::UnitMemory;
using Transfer = FakeHost::Transfer;

// Families 12, 87 and 93: units of 1, 2 and 4 bytes.
constexpr int typeCodes[] = {1216, 8716, 9316};
constexpr std::uint32_t base = 0x40; // first unit of the prefilled area
constexpr std::uint32_t units = 80;

KarvelSim::CpuDescription Described(int type) {
  KarvelSim::CpuDescription description;
  description.label = "CPU_M";
  description.processorType = type;
  description.targetType = type;
  return description;
}

std::uint8_t PatternByte(std::uint32_t unit, std::uint32_t byte) {
  return static_cast<std::uint8_t>(unit * 7 + byte * 13 + 1);
}

class ToolsUnitMemory : public ::testing::TestWithParam<int> {
protected:
  ToolsUnitMemory()
      : cpu(Described(GetParam()), [](const std::string &) {}),
        recorder(KarvelTest::HostAnswers::ForwardingTo(cpu)),
        unitSize(Karvel::UnitSize(GetParam())) {
    for (std::uint32_t unit = base; unit < base + units; ++unit) {
      std::uint32_t value = 0;
      for (std::uint32_t b = 0; b < unitSize; ++b)
        value |= std::uint32_t(PatternByte(unit, b)) << (8 * b);
      int word = static_cast<int>(value);
      cpu.MemoryWrite(&word, static_cast<int>(unit), 1, 0);
    }
  }

  // What gdb should see at a byte address, straight from the CPU's units.
  std::string CpuBytes(std::uint64_t address, std::size_t length) {
    std::string bytes;
    for (std::uint64_t at = address; at < address + length; ++at) {
      int word = 0;
      cpu.MemoryRead(&word, static_cast<int>(at / unitSize), 1, 0);
      bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(word) >>
                                        (8 * (at % unitSize))));
    }
    return bytes;
  }

  std::string PatternBytes(std::uint64_t address, std::size_t length) const {
    std::string bytes;
    for (std::uint64_t at = address; at < address + length; ++at)
      bytes.push_back(static_cast<char>(
          PatternByte(static_cast<std::uint32_t>(at / unitSize),
                      static_cast<std::uint32_t>(at % unitSize))));
    return bytes;
  }

  // The transfers that cover bytes [address, address + length) in chunks of
  // `chunkUnits`.
  std::vector<Transfer> Chunks(bool write, std::uint64_t address,
                               std::uint64_t length, int chunkUnits) const {
    std::vector<Transfer> chunks;
    const auto first = static_cast<int>(address / unitSize);
    const auto end =
        static_cast<int>((address + length + unitSize - 1) / unitSize);
    for (int unit = first; unit < end; unit += chunkUnits)
      chunks.push_back({write, unit, std::min(chunkUnits, end - unit)});
    return chunks;
  }

  KarvelSim::SimulatedCpu cpu;
  FakeHost recorder;
  const std::uint32_t unitSize;
};

struct ByteRange {
  std::uint32_t offset; // from the first prefilled byte
  std::uint32_t length;
};

const ByteRange ranges[] = {
    {0, 4}, {1, 1}, {3, 2}, {1, 14}, {5, 27}, {0, 64}, {2, 0},
};

TEST_P(ToolsUnitMemory, ReadsGiveTheBytesOfTheEnclosingUnitsInTransfers) {
  // 8 bytes a transfer: several transfers for most ranges.
  UnitMemory memory(recorder, GetParam(), 8);
  const int chunkUnits = static_cast<int>(8 / unitSize);
  for (const ByteRange &range : ranges) {
    const std::uint64_t address = base * unitSize + range.offset;
    recorder.ClearCalls();
    std::string bytes;
    ASSERT_EQ(memory.Read(address, range.length, bytes), 0) << range.offset;
    EXPECT_EQ(bytes, PatternBytes(address, range.length))
        << range.offset << "+" << range.length;
    EXPECT_EQ(recorder.Transfers(),
              Chunks(false, address, range.length, chunkUnits))
        << range.offset << "+" << range.length;
  }
}

TEST_P(ToolsUnitMemory, WritesChangeOnlyGdbsBytes) {
  for (const ByteRange &range : ranges) {
    const std::uint64_t address = base * unitSize + range.offset;
    std::string data;
    for (std::uint32_t i = 0; i < range.length; ++i)
      data.push_back(static_cast<char>(0xA0 + i));
    const std::string before = CpuBytes(address - 4, range.length + 8);
    UnitMemory memory(recorder, GetParam(), 8);
    ASSERT_EQ(memory.Write(address, data), 0) << range.offset;
    std::string expected = before;
    expected.replace(4, range.length, data);
    EXPECT_EQ(CpuBytes(address - 4, range.length + 8), expected)
        << range.offset << "+" << range.length;
  }
}

TEST_P(ToolsUnitMemory, WholeUnitWritesNeedNoReadAndPartialOnesReadFirst) {
  UnitMemory memory(recorder, GetParam());
  const std::uint64_t aligned = base * unitSize;
  ASSERT_EQ(memory.Write(aligned, std::string(4 * unitSize, 'x')), 0);
  EXPECT_EQ(recorder.Transfers(),
            (std::vector<Transfer>{{true, static_cast<int>(base), 4}}));
  if (unitSize == 1)
    return;
  recorder.ClearCalls();
  ASSERT_EQ(memory.Write(aligned + 1, std::string(unitSize, 'y')), 0);
  EXPECT_EQ(recorder.Transfers(),
            (std::vector<Transfer>{{false, static_cast<int>(base), 2},
                                   {true, static_cast<int>(base), 2}}));
}

TEST_P(ToolsUnitMemory, AFailedTransferIsAnErrorNotZeroes) {
  UnitMemory memory(recorder, GetParam(), 8);
  recorder.answers.failAt = static_cast<int>(base + 5);
  const std::uint64_t address = base * unitSize;
  std::string bytes = "stale";
  EXPECT_EQ(memory.Read(address, 16 * unitSize, bytes), EIO);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(memory.Write(address, std::string(16 * unitSize, 'z')), EIO);
  // Nothing past the failed transfer was tried.
  EXPECT_LE(recorder.Transfers().back().address, static_cast<int>(base + 5));
}

TEST_P(ToolsUnitMemory, RangesBeyondTheUnitAddressesAreRefusedUntried) {
  UnitMemory memory(recorder, GetParam());
  const std::uint64_t top = (std::uint64_t(1) << 32) * unitSize;
  std::string bytes;
  EXPECT_EQ(memory.Read(top, 1, bytes), EFAULT);
  EXPECT_EQ(memory.Read(top - 1, 2, bytes), EFAULT);
  EXPECT_EQ(memory.Read(0, ~std::uint64_t(0), bytes), EFAULT);
  EXPECT_EQ(memory.Write(top - 1, "ab"), EFAULT);
  EXPECT_TRUE(recorder.Transfers().empty());
  // The last byte is still reachable, as unit 0xFFFFFFFF.
  EXPECT_EQ(memory.Read(top - 1, 1, bytes), 0);
  EXPECT_EQ(recorder.Transfers(), (std::vector<Transfer>{{false, -1, 1}}));
}

INSTANTIATE_TEST_SUITE_P(ToolsUnitSizes, ToolsUnitMemory,
                         ::testing::ValuesIn(typeCodes));

// OpenOCD's md layout, as karvel's mdw/mdh/mdb and the bridge's monitor
// print it: eight values a line (bytes sixteen), each line at the byte
// address of its first value, little-endian values.
TEST(ToolsByteDumpLines, EightValuesALineSixteenBytes) {
  std::string bytes;
  for (int i = 0; i < 36; ++i)
    bytes += static_cast<char>(i);
  const struct {
    std::size_t width;
    std::size_t size;
    const char *lines;
  } cases[] = {
      {4, 4, "0x00000200: 03020100\n"},
      {4, 36,
       "0x00000200: 03020100 07060504 0b0a0908 0f0e0d0c 13121110 17161514 "
       "1b1a1918 1f1e1d1c\n0x00000220: 23222120\n"},
      {2, 18,
       "0x00000200: 0100 0302 0504 0706 0908 0b0a 0d0c 0f0e\n0x00000210: "
       "1110\n"},
      {1, 17,
       "0x00000200: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
       "0x00000210: 10\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(
        KarvelTool::ByteDumpLines(0x200, bytes.substr(0, c.size), c.width),
        c.lines)
        << "width " << c.width << ", " << c.size << " bytes";
}

} // namespace
