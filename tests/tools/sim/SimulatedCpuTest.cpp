// SPDX-License-Identifier: MIT
#include "sim/SimulatedCpu.h"

#include "TestSupport.h"

#include <Karvel/TargetRules.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using KarvelSim::CpuDescription;
using KarvelSim::SimulatedCpu;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapterEvent;

class RecordingReceiver : public TargetAdapterEvent {
public:
  // Appends, so tests can check the order of the events as well as their codes.
  void OnTargetStateChange(int code) override { codes.push_back(code); }
  void OnFileDownload(const char *fileName) override {
    // Stored as a string of its own, so the record does not depend on the caller's buffer after
    // the call.
    files.push_back(fileName);
  }
  void OnNotify() override {}
  void OnNotifyValue(int) override {}

  std::vector<int> codes;
  std::vector<std::string> files;
};

// Sets the processor type and the target type alike. Tests that need them to differ change one of
// the two afterwards.
CpuDescription DescriptionOfType(int type) {
  CpuDescription description;
  description.label = "CPU_T";
  description.cpuId = 1;
  description.processorType = type;
  description.targetType = type;
  return description;
}

class ToolsSimCpu : public ::testing::Test {
protected:
  ToolsSimCpu()
      : cpu(DescriptionOfType(8716),
            [this](const std::string &line) { reported.push_back(line); }) {
    // Most event tests rely on this registration; a test that wants silence has to clear it again.
    cpu.SetEventReceiver(&receiver);
  }

  // The CPU keeps a pointer to the receiver, and its report function writes to the list below.
  // Both are declared before the CPU, so they are built first and destroyed last.
  RecordingReceiver receiver;
  std::vector<std::string> reported;
  SimulatedCpu cpu;
};

struct PackingCase {
  int type; // families 12, 87 and 93: unit sizes 1, 2 and 4
  // Whole words as handed to the write. Where the units do not fill the last word, its spare bytes
  // are set to ones to show that they are not stored.
  std::vector<int> written;
  // Counted in units, neither in bytes nor in words.
  int length;
  // What reading the same units back gives: trailing bytes beyond the last
  // unit are zero whatever was written there.
  std::vector<int> readBack;
  // The value of each unit, read one address at a time.
  std::vector<int> units;
};

// Unit i fills bytes i * unitSize onwards, low byte first.
std::vector<int> Pack(const std::vector<int> &units, std::uint32_t unitSize,
                      std::size_t words) {
  // Starting from zero leaves the bytes past the last unit at zero, just as a read does. The
  // caller must ask for enough words to hold every unit.
  std::vector<std::uint32_t> packed(words, 0);
  for (std::size_t i = 0; i < units.size(); ++i)
    for (std::uint32_t b = 0; b < unitSize; ++b) {
      // Made unsigned before shifting so that a negative unit does not drag its sign bits along.
      const std::uint32_t byte =
          (static_cast<std::uint32_t>(units[i]) >> (8 * b)) & 0xFF;
      // With two-byte units, the low byte of unit 1 lands at byte 2, which is word 0 shifted by
      // 16. So 0x1111 and 0x2222 become 0x22221111.
      const std::size_t at = i * unitSize + b;
      packed[at / 4] |= byte << (8 * (at % 4));
    }
  return std::vector<int>(packed.begin(), packed.end());
}

TEST(ToolsSimMemory, PacksUnitsLittleEndianIntoWords) {
  // Five one-byte units need 5 bytes and three two-byte units need 6; both round up to two words.
  // The four-byte case fills its two words exactly and has no spare bytes.
  const PackingCase cases[] = {
      {1234,
       {0x44332211, static_cast<int>(0xFFFFFF55)},
       5,
       {0x44332211, 0x00000055},
       {0x11, 0x22, 0x33, 0x44, 0x55}},
      {8716,
       {0x22221111, static_cast<int>(0xFFFF3333)},
       3,
       {0x22221111, 0x00003333},
       {0x1111, 0x2222, 0x3333}},
      {9300,
       {static_cast<int>(0xCAFEF00D), 0x01020304},
       2,
       {static_cast<int>(0xCAFEF00D), 0x01020304},
       {static_cast<int>(0xCAFEF00D), 0x01020304}},
  };
  for (const PackingCase &test : cases) {
    SCOPED_TRACE(test.type);
    SimulatedCpu cpu(DescriptionOfType(test.type), [](const std::string &) {});
    // The CPU gets a bare pointer and works out the size from the type and the length, so the
    // case's array must match that size or the transfer would run past its end.
    ASSERT_EQ(test.written.size() * 4,
              Karvel::TransferSize(test.type, test.length));
    std::vector<int> words = test.written;
    const int address = 0x1000;
    ASSERT_EQ(0, cpu.MemoryWrite(words.data(), address, test.length, 7));

    // Filled with -1 so that a word the read failed to set cannot pass for a zero.
    std::vector<int> back(test.readBack.size(), -1);
    ASSERT_EQ(0, cpu.MemoryRead(back.data(), address, test.length, 7));
    EXPECT_EQ(test.readBack, back);

    for (std::size_t i = 0; i < test.units.size(); ++i) {
      int unit = -1;
      // A single unit comes back in the low bytes with the rest of the word cleared: 0x1111 for
      // the first two-byte unit, not 0x22221111.
      ASSERT_EQ(0, cpu.MemoryRead(&unit, address + static_cast<int>(i), 1, 7));
      EXPECT_EQ(test.units[i], unit) << "unit " << i;
    }
    // Reading from the second address moves by whole units, not bytes.
    const std::vector<int> rest(test.units.begin() + 1, test.units.end());
    const int restLength = test.length - 1;
    std::vector<int> shifted(Karvel::TransferSize(test.type, restLength) / 4,
                             -1);
    // For the two-byte case, starting one address later gives the units 0x2222 and 0x3333, packed
    // afresh as 0x33332222.
    ASSERT_EQ(0, cpu.MemoryRead(shifted.data(), address + 1, restLength, 7));
    EXPECT_EQ(Pack(rest, Karvel::UnitSize(test.type), shifted.size()), shifted);
  }
}

TEST(ToolsSimMemory, PagesAreSeparateAndUnwrittenMemoryReadsZero) {
  SimulatedCpu cpu(DescriptionOfType(9300), [](const std::string &) {});
  // Includes both ends of the unsigned short range. Each page gets a value of its own, so pages
  // that shared storage would overwrite each other and fail in the second loop.
  const unsigned short pages[] = {0, 1, 65535};
  for (unsigned short page : pages) {
    int value = 100 + page;
    ASSERT_EQ(0, cpu.MemoryWrite(&value, 0x20, 1, page));
  }
  for (unsigned short page : pages) {
    int value = -1;
    ASSERT_EQ(0, cpu.MemoryRead(&value, 0x20, 1, page));
    EXPECT_EQ(100 + page, value) << "page " << page;
  }
  int words[3] = {-1, -1, -1};
  // Page 2 was never written, yet reading it succeeds.
  ASSERT_EQ(0, cpu.MemoryRead(words, 0x20, 3, 2));
  EXPECT_EQ(0, words[0]);
  // Covers 0x1F to 0x21 on page 0. Only the middle address was written, so the 100 must stand
  // between two zeros.
  ASSERT_EQ(0, cpu.MemoryRead(words, 0x1F, 3, 0));
  EXPECT_EQ(0, words[0]);
  EXPECT_EQ(100, words[1]);
  EXPECT_EQ(0, words[2]);
  // From the last unit of a written page into one never written.
  const int lastUnit =
      static_cast<int>(SimulatedCpu::PageBytes / Karvel::UnitSize(9300)) - 1;
  int last = 7;
  // PageBytes is the size of a block of storage, not the page number passed as the last argument.
  // Addresses count units, so with four-byte units the last one in the first block is PageBytes /
  // 4 - 1.
  ASSERT_EQ(0, cpu.MemoryWrite(&last, lastUnit, 1, 0));
  int across[2] = {-1, -1};
  ASSERT_EQ(0, cpu.MemoryRead(across, lastUnit, 2, 0));
  EXPECT_EQ(7, across[0]);
  EXPECT_EQ(0, across[1]);
}

struct BoundaryCase {
  int type;
  std::uint32_t address;
  int length;
};

// Transfers that cross one or more page edges, or run past the last address
// into address 0 of the same memory page number, keep every unit in place.
TEST(ToolsSimMemory, TransfersAcrossPageEdgesKeepEveryUnit) {
  const std::uint32_t bytes = SimulatedCpu::PageBytes;
  // In turn: three units before an edge and four after it; the last unit of the fifth block and
  // two in the sixth; two units, a whole block and two more, which crosses two edges; and the
  // addresses 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1.
  const BoundaryCase cases[] = {
      {1234, bytes - 3, 7},
      {8716, 5 * (bytes / 2) - 1, 3},
      {9300, bytes / 4 - 2, static_cast<int>(bytes / 4) + 4},
      {1234, 0xFFFFFFFEu, 4},
  };
  const unsigned short page = 3;
  for (const BoundaryCase &test : cases) {
    SCOPED_TRACE(::testing::Message() << test.type << " at " << test.address);
    SimulatedCpu cpu(DescriptionOfType(test.type), [](const std::string &) {});
    const std::uint32_t unitSize = Karvel::UnitSize(test.type);
    // Gives 0xFF for one-byte and 0xFFFF for two-byte units. Four-byte units are handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask =
        unitSize == 4 ? 0xFFFFFFFFu : (1u << (8 * unitSize)) - 1;
    std::vector<int> units;
    // Multiplying by a large odd number gives neighbouring units different values, so a unit that
    // lands in the wrong place is noticed. Counting from i + 1 keeps the first one from being
    // zero, which would look like unwritten memory.
    for (int i = 0; i < test.length; ++i)
      units.push_back(static_cast<int>((0x9E3779B9u * (i + 1)) & mask));
    const std::size_t words = Karvel::TransferSize(test.type, test.length) / 4;
    std::vector<int> written = Pack(units, unitSize, words);
    const int address = static_cast<int>(test.address);
    ASSERT_EQ(0, cpu.MemoryWrite(written.data(), address, test.length, page));

    std::vector<int> back(words, -1);
    ASSERT_EQ(0, cpu.MemoryRead(back.data(), address, test.length, page));
    EXPECT_EQ(written, back);
    for (int i = 0; i < test.length; ++i) {
      int unit = -1;
      // The sum is unsigned and wraps as the transfer does: 0xFFFFFFFE + 2 is address 0. Only the
      // result is turned into the int that the call takes.
      const auto at = static_cast<int>(test.address + i);
      ASSERT_EQ(0, cpu.MemoryRead(&unit, at, 1, page));
      EXPECT_EQ(units[i], unit) << "unit " << i;
      // A transfer that wraps past the last address must stay on its own page number and not spill
      // over into the next one.
      ASSERT_EQ(0, cpu.MemoryRead(&unit, at, 1, page + 1));
      EXPECT_EQ(0, unit) << "unit " << i << " on the next page number";
    }
    // One unwritten unit on each side reads zero around the written ones.
    std::vector<int> around = {0};
    around.insert(around.end(), units.begin(), units.end());
    around.push_back(0);
    const int aroundLength = test.length + 2;
    std::vector<int> window(Karvel::TransferSize(test.type, aroundLength) / 4,
                            -1);
    // In the wrapping case this window runs from 0xFFFFFFFD over the top to address 2, so it
    // checks the neighbours on both sides of the wrap.
    ASSERT_EQ(0,
              cpu.MemoryRead(window.data(), address - 1, aroundLength, page));
    EXPECT_EQ(Pack(around, unitSize, window.size()), window);
  }
}

TEST(ToolsSimMemory, AWriteBeyondTheCapacityFailsAndChangesNothing) {
  const std::uint32_t pageUnits = SimulatedCpu::PageBytes; // one-byte units
  // The last argument limits how much memory the CPU may hold, here two blocks. The two writes
  // below use up both.
  SimulatedCpu cpu(
      DescriptionOfType(1234), [](const std::string &) {},
      2 * SimulatedCpu::PageBytes);
  int word = 0x11111111;
  ASSERT_EQ(0, cpu.MemoryWrite(&word, 0, 4, 0));
  ASSERT_EQ(0, cpu.MemoryWrite(&word, pageUnits, 4, 0));
  word = 0x22222222;
  // The same address on another page number needs a block of its own, which would be the third.
  EXPECT_EQ(-1, cpu.MemoryWrite(&word, 0, 4, 1));
  // Straddles a held page and a third one: not even the held part changes.
  EXPECT_EQ(-1, cpu.MemoryWrite(&word, 2 * pageUnits - 2, 4, 0));
  int back = -1;
  // The first two of these units lie in the held block and must still be zero; the other two lie
  // beyond it. Reading there succeeds even though the capacity is used up.
  ASSERT_EQ(0, cpu.MemoryRead(&back, 2 * pageUnits - 2, 4, 0));
  EXPECT_EQ(0, back);
  ASSERT_EQ(0, cpu.MemoryRead(&back, 0, 4, 1));
  EXPECT_EQ(0, back);
  // Pages already held still take writes.
  EXPECT_EQ(0, cpu.MemoryWrite(&word, pageUnits - 2, 4, 0));
  ASSERT_EQ(0, cpu.MemoryRead(&back, pageUnits - 2, 4, 0));
  EXPECT_EQ(0x22222222, back);
}

TEST(ToolsSimMemory, LaterWritesReplaceSingleUnits) {
  SimulatedCpu cpu(DescriptionOfType(1234), [](const std::string &) {});
  int first = 0x04030201;
  ASSERT_EQ(0, cpu.MemoryWrite(&first, 10, 4, 0));
  int second = 0x0000BBAA;
  // Length 2 stores only AA and BB, at addresses 11 and 12. The bytes from address 10 are then 01
  // AA BB 04, which reads as 0x04BBAA01, and the zero upper half of the word is not written.
  ASSERT_EQ(0, cpu.MemoryWrite(&second, 11, 2, 0));
  int back = 0;
  ASSERT_EQ(0, cpu.MemoryRead(&back, 10, 4, 0));
  EXPECT_EQ(0x04BBAA01, back);
}

TEST(ToolsSimMemory, RefusesNegativeLengthsAndZeroesTheWordOfAnEmptyRead) {
  SimulatedCpu cpu(DescriptionOfType(8716), [](const std::string &) {});
  int word = 0x12345678;
  EXPECT_EQ(-1, cpu.MemoryWrite(&word, 0, -1, 0));
  EXPECT_EQ(-1, cpu.MemoryRead(&word, 0, -1, 0));
  // A refused read leaves the caller's buffer as it was.
  EXPECT_EQ(0x12345678, word);
  EXPECT_EQ(-1, cpu.MemoryRead(nullptr, 0, 1, 0));
  EXPECT_EQ(0, cpu.MemoryWrite(&word, 0, 0, 0));
  // An empty read succeeds but still clears one word, so the caller has to provide room for one
  // even when the length is 0.
  EXPECT_EQ(0, cpu.MemoryRead(&word, 0, 0, 0));
  EXPECT_EQ(0, word);
}

TEST(ToolsSimMemory, ASmallerProcessorTypeBoundsTheTransfer) {
  // The library sizes its array by the processor type (one unit per byte
  // here), so only the first word may be touched.
  CpuDescription description = DescriptionOfType(9300);
  // The target type stays 9300 with four-byte units. Three of those would take 12 bytes, but three
  // one-byte units of this processor type fit in a single word, and that smaller size is the
  // limit.
  description.processorType = 1234;
  SimulatedCpu cpu(description, [](const std::string &) {});
  int words[3] = {11, 22, 33};
  ASSERT_EQ(0, cpu.MemoryWrite(words, 0, 3, 0));
  int back[3] = {-1, -1, -1};
  ASSERT_EQ(0, cpu.MemoryRead(back, 0, 3, 0));
  EXPECT_EQ(11, back[0]);
  // The second and third word keep their -1, so the read did not write past the array that the
  // processor type calls for.
  EXPECT_EQ(-1, back[1]);
  EXPECT_EQ(-1, back[2]);
  int unit = -1;
  // The 22 was beyond the limit of the write as well and never reached memory.
  ASSERT_EQ(0, cpu.MemoryRead(&unit, 1, 1, 0));
  EXPECT_EQ(0, unit);
}

TEST_F(ToolsSimCpu, NamesItsRegisters) {
  // PC and SP come first, so the general registers are offset by two: R7 has id 9 and R15 has id
  // 17.
  const struct {
    const char *name;
    int id;
  } cases[] = {{"PC", 0}, {"SP", 1}, {"R0", 2}, {"R7", 9}, {"R15", 17}};
  for (const auto &test : cases) {
    int id = -5;
    EXPECT_EQ(0, cpu.GetRegisterId(test.name, &id)) << test.name;
    EXPECT_EQ(test.id, id) << test.name;
  }
  // Names are matched in full and by case. R16 is one past the last register, and a bare R has no
  // number.
  for (const char *unknown : {"pc", "R16", "", "R", "PCX"}) {
    int id = 77;
    EXPECT_EQ(-1, cpu.GetRegisterId(unknown, &id)) << unknown;
    // A failed lookup leaves the caller's id untouched.
    EXPECT_EQ(77, id) << unknown;
  }
  int id = 77;
  EXPECT_EQ(-1, cpu.GetRegisterId(nullptr, &id));
  EXPECT_EQ(77, id);
}

TEST_F(ToolsSimCpu, RegistersStartAtZeroAndKeepWhatIsWritten) {
  // Each register is read just before it is written, so a write that also reached a higher
  // register would show here as a value other than zero. The second loop catches writes that
  // reached a lower one.
  for (int id = 0; id < SimulatedCpu::RegisterCount; ++id) {
    int value = -1;
    ASSERT_EQ(0, cpu.RegisterRead(id, &value));
    EXPECT_EQ(0, value);
    ASSERT_EQ(0, cpu.RegisterWrite(id, 1000 + id));
  }
  for (int id = 0; id < SimulatedCpu::RegisterCount; ++id) {
    int value = -1;
    ASSERT_EQ(0, cpu.RegisterRead(id, &value));
    EXPECT_EQ(1000 + id, value);
  }
  // The two nearest ids outside the valid range of 0 to RegisterCount - 1.
  for (int bad : {-1, SimulatedCpu::RegisterCount}) {
    int value = 5;
    EXPECT_EQ(-1, cpu.RegisterWrite(bad, 1));
    EXPECT_EQ(-1, cpu.RegisterRead(bad, &value));
    EXPECT_EQ(5, value);
  }
}

TEST_F(ToolsSimCpu, OnlyAPcWriteRaisesChangedPc) {
  ASSERT_EQ(0, cpu.RegisterWrite(1, 5));
  ASSERT_EQ(0, cpu.RegisterWrite(2, 5));
  EXPECT_TRUE(receiver.codes.empty());
  ASSERT_EQ(0, cpu.RegisterWrite(0, 0x400));
  // Code 9 is the only one recorded, so the writes to SP and R0 raised nothing and the PC write
  // raised a single event.
  EXPECT_EQ(std::vector<int>{9}, receiver.codes);
}

// The odd defaults match no value the tests expect, so a field that was never reported stands out.
struct CallbackRecord {
  int value = -100;
  int context = -100;
  int status = -100;
  int calls = 0;
};
// Global because RecordCallback is a plain function and has no object of its own to write to. It
// outlives a single test, so a test must reset it before use.
CallbackRecord callbackRecord;

void RecordCallback(int value, int context, int status) {
  // The old count is read before the record is replaced, so the calls add up while the other
  // fields show only the latest one.
  callbackRecord = {value, context, status, callbackRecord.calls + 1};
}

TEST_F(ToolsSimCpu, RequestRegisterReadReportsThroughTheCallback) {
  ASSERT_EQ(0, cpu.RegisterWrite(5, 0x55));
  callbackRecord = CallbackRecord();
  EXPECT_EQ(0, cpu.RequestRegisterRead(5, 42, RecordCallback));
  EXPECT_EQ(1, callbackRecord.calls);
  EXPECT_EQ(0x55, callbackRecord.value);
  EXPECT_EQ(42, callbackRecord.context);
  EXPECT_EQ(0, callbackRecord.status);

  // A bad id still calls back, once, with value 0, the caller's context and status -1, so whoever
  // waits for the callback is not left without an answer.
  EXPECT_EQ(-1, cpu.RequestRegisterRead(99, 7, RecordCallback));
  EXPECT_EQ(2, callbackRecord.calls);
  EXPECT_EQ(0, callbackRecord.value);
  EXPECT_EQ(7, callbackRecord.context);
  EXPECT_EQ(-1, callbackRecord.status);

  // The callback may be null. The return value then still tells a good id from a bad one.
  EXPECT_EQ(0, cpu.RequestRegisterRead(5, 1, nullptr));
  EXPECT_EQ(-1, cpu.RequestRegisterRead(-3, 1, nullptr));
}

TEST_F(ToolsSimCpu, PauseHaltsAndResumeRuns) {
  // A new CPU counts as running before anything has been called.
  EXPECT_TRUE(cpu.IsRunning());
  EXPECT_EQ(0, cpu.TargetPause());
  EXPECT_FALSE(cpu.IsRunning());
  EXPECT_EQ(std::vector<int>{7}, receiver.codes);
  EXPECT_EQ(0, cpu.TargetResume());
  EXPECT_TRUE(cpu.IsRunning());
  // The halt raises 7. A resume raises two events, 5 and then 6, in that order.
  EXPECT_EQ((std::vector<int>{7, 5, 6}), receiver.codes);
}

TEST_F(ToolsSimCpu, WithoutAReceiverRaisesNothing) {
  // Passing null removes the receiver. The calls must still do their work and return 0.
  cpu.SetEventReceiver(nullptr);
  EXPECT_EQ(0, cpu.TargetPause());
  EXPECT_EQ(0, cpu.TargetResume());
  EXPECT_EQ(0, cpu.RegisterWrite(0, 1));
  EXPECT_TRUE(receiver.codes.empty());
}

TEST_F(ToolsSimCpu, LoadsReadableFilesAndReportsTheDownload) {
  KarvelTest::ScratchDir dir;
  const std::string program = dir.File("program.out");
  KarvelTest::WriteFile(program, std::string(1234, 'x'));
  cpu.LoadOutFile(program.c_str());
  ASSERT_EQ(1u, reported.size());
  // The reported size is the file's length in bytes, 1234 here, and the receiver gets the same
  // full path that was passed in.
  EXPECT_EQ("karvel-sim: loaded " + program + " (1234 bytes) into CPU_T",
            reported[0]);
  EXPECT_EQ(std::vector<std::string>{program}, receiver.files);
}

TEST_F(ToolsSimCpu, UnreadableFilesReportAndRaiseNothing) {
  KarvelTest::ScratchDir dir;
  const std::string missing = dir.File("missing.out");
  cpu.LoadOutFile(missing.c_str());
  // A directory exists and yet cannot be loaded as a file, so checking only for existence would
  // not be enough.
  cpu.LoadOutFile(dir.Path().c_str());
  cpu.LoadOutFile(nullptr);
  ASSERT_EQ(3u, reported.size());
  EXPECT_EQ("karvel-sim: cannot read " + missing, reported[0]);
  EXPECT_EQ("karvel-sim: cannot read " + dir.Path(), reported[1]);
  // For a null name only the beginning is fixed; what follows it is left open.
  EXPECT_EQ(0u, reported[2].rfind("karvel-sim: cannot read ", 0));
  EXPECT_TRUE(receiver.files.empty());
}

TEST(ToolsSimCpuInfo, DescribesTheCpuOfItsDescription) {
  CpuDescription description = DescriptionOfType(9301);
  description.label = "DSP";
  description.processorId = 0x12345678;
  // Now differs from the processor type, so GetType() and the processor type in the CPU info must
  // come from separate fields.
  description.targetType = 1234;
  description.siliconRevision = 3;
  description.simulator = false;
  SimulatedCpu cpu(description, [](const std::string &) {});
  EXPECT_EQ(1234, cpu.GetType());
  EXPECT_EQ(3, cpu.GetSiliconRevision());
  EXPECT_FALSE(cpu.IsSimulator());

  CpuInfo *info = nullptr;
  cpu.GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0x12345678, info->GetProcessorID());
  EXPECT_EQ(9301, info->GetProcessorType());
}

TEST(ToolsSimCpuInfo, LabelNeedsRoomForItsNul) {
  CpuDescription description = DescriptionOfType(8716);
  description.label = "CPU_2";
  SimulatedCpu cpu(description, [](const std::string &) {});
  CpuInfo *info = nullptr;
  cpu.GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  char buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // The label has five characters and needs a sixth byte for its NUL. With too little room nothing
  // at all is written, not even a shortened label.
  EXPECT_EQ(-1, info->GetLabel(buffer, 5));
  EXPECT_EQ('#', buffer[0]);
  EXPECT_EQ(0, info->GetLabel(buffer, 6));
  EXPECT_STREQ("CPU_2", buffer);
  // The byte after the NUL keeps its mark, so the copy stops at the end of the label and does not
  // fill the buffer.
  EXPECT_EQ('#', buffer[6]);

  description.label = "";
  SimulatedCpu unnamed(description, [](const std::string &) {});
  unnamed.GetCpuInfo(&info);
  // Even an empty label needs one byte, so a size of 0 is refused.
  EXPECT_EQ(-1, info->GetLabel(buffer, 0));
  EXPECT_EQ(0, info->GetLabel(buffer, 1));
  EXPECT_STREQ("", buffer);
}

TEST(ToolsSimCpuInfo, NoCpuInfoLeavesThePointerAlone) {
  CpuDescription description = DescriptionOfType(8716);
  description.noCpuInfo = true;
  SimulatedCpu cpu(description, [](const std::string &) {});
  // A valid object to point at beforehand, so the check can tell a pointer left alone from one set
  // to null or to something else.
  KarvelSim::SimulatedCpuInfo preset(description);
  CpuInfo *info = &preset;
  cpu.GetCpuInfo(&info);
  EXPECT_EQ(&preset, info);
}

TEST_F(ToolsSimCpu, RemembersTheMemoryMap) {
  EXPECT_EQ(std::make_pair(0, 0), cpu.MemoryMap());
  // Two different values, one of them negative, would reveal a swapped pair or a lost sign.
  EXPECT_EQ(0, cpu.ModifyMemoryMap(0x100, -2));
  EXPECT_EQ(std::make_pair(0x100, -2), cpu.MemoryMap());
}

} // namespace
