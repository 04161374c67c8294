// SPDX-License-Identifier: MIT
// Buffer sizing, pages, host failures and log lines of the channel, seen from
// a client over loopback TCP.
#include "FakeHost.h"
#include "OperationTable.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryLocationPair;
using Orvo::Mek::Wexen::MemoryWordSeq;

// A published host and the client proxy of its channel.
struct Published {
  /// Finds the channel by `findLabel`, or by the host's label when null.
  explicit Published(HostAnswers answers = {},
                     ServerFixture::Options options = {},
                     const char *findLabel = nullptr)
      : server(options), host(std::move(answers)) {
    if (server.Add(1, &host) != 0)
      return;
    proxy = server.Find(findLabel ? findLabel : host.answers.label.c_str());
    host.ClearCalls();
  }
  ServerFixture server;
  FakeHost host;
  std::shared_ptr<ChannelPrx> proxy;
};

const Operation &OperationNamed(const std::string &name) {
  for (const Operation &operation : Operations())
    if (operation.name == name)
      return operation;
  throw std::logic_error("no operation " + name);
}

// Transfer buffers are sized by the processor type the host reports.
struct Sizing {
  const char *name;
  int processorType;
  int length;
  std::size_t words;
};

void PrintTo(const Sizing &row, std::ostream *out) { *out << row.name; }

class ServerChannelSizing : public ::testing::TestWithParam<Sizing> {};

TEST_P(ServerChannelSizing, MemoryReadRepliesWithTheWholeRoundedBuffer) {
  const Sizing &row = GetParam();
  HostAnswers answers;
  answers.processorType = row.processorType;
  Published published(answers);
  ASSERT_TRUE(published.proxy);

  MemoryWordSeq data;
  int readLength = -7;
  EXPECT_EQ(0, published.proxy->MemoryRead(MemoryLocation{0, 0x40}, row.length,
                                           data, readLength));
  const MemoryWordSeq expected(answers.readWords.begin(),
                               answers.readWords.begin() + row.words);
  EXPECT_EQ(expected, data);
  EXPECT_EQ(row.length, readLength);
  EXPECT_EQ((std::vector<std::string>{
                "GetProcessorType()",
                "MemoryRead(0x40," + std::to_string(row.length) +
                    ",0,room=" + std::to_string(row.words) + ")"}),
            published.host.Calls());
}

TEST_P(ServerChannelSizing, MemoryWriteHandsTheHostTheRoundedBuffer) {
  const Sizing &row = GetParam();
  HostAnswers answers;
  answers.processorType = row.processorType;
  Published published(answers);
  ASSERT_TRUE(published.proxy);

  const MemoryWordSeq data = {0x71, 0x72, 0x73, 0x74};
  int written = -7;
  EXPECT_EQ(0, published.proxy->MemoryWrite(MemoryLocation{0, 0x40},
                                            KarvelTest::Words(data), row.length,
                                            written));
  EXPECT_EQ(row.length, written);
  const std::vector<int> words(data.begin(), data.begin() + row.words);
  EXPECT_EQ((std::vector<std::string>{"GetProcessorType()",
                                      "MemoryWrite(0x40," +
                                          std::to_string(row.length) + ",0," +
                                          WordsText(words) + ")"}),
            published.host.Calls());
}

INSTANTIATE_TEST_SUITE_P(
    ServerByTypeAndLength, ServerChannelSizing,
    ::testing::Values(Sizing{"Family87Length3", 8716, 3, 2},
                      Sizing{"Family87Length0", 8716, 0, 1},
                      Sizing{"AnyTypeLength0", 1234, 0, 1},
                      Sizing{"NegativeLength", 8716, -5, 1},
                      Sizing{"Family93Length1", 9300, 1, 1},
                      Sizing{"Family97Length3", 9700, 3, 3},
                      Sizing{"OtherFamilyLength10", 1234, 10, 3},
                      Sizing{"FiveDigitFamily87Length3", 87160, 3, 2},
                      Sizing{"FiveDigitFamily12Length5", 12345, 5, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Lengths whose byte count does not fit the buffer arithmetic, or whose
// buffer could not travel in one Ice message.
struct Refusal {
  const char *name;
  int processorType;
  int length;
  std::string extraConfig;
};

void PrintTo(const Refusal &row, std::ostream *out) { *out << row.name; }

class ServerChannelRefusedLength : public ::testing::TestWithParam<Refusal> {};

TEST_P(ServerChannelRefusedLength, NeitherTransferReachesTheHost) {
  const Refusal &row = GetParam();
  HostAnswers answers;
  answers.processorType = row.processorType;
  ServerFixture::Options options;
  options.extraConfig = row.extraConfig;
  Published published(answers, options);
  ASSERT_TRUE(published.proxy);

  MemoryWordSeq data = {1};
  int readLength = -7;
  EXPECT_EQ(-1, published.proxy->MemoryRead(MemoryLocation{0, 0x40}, row.length,
                                            data, readLength));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(0, readLength);

  int written = -7;
  EXPECT_EQ(-1, published.proxy->MemoryWrite(MemoryLocation{0, 0x40},
                                             KarvelTest::Words({1, 2}),
                                             row.length, written));
  EXPECT_EQ(0, written);

  // Only the sizing question reaches the host.
  EXPECT_EQ(
      (std::vector<std::string>{"GetProcessorType()", "GetProcessorType()"}),
      published.host.Calls());
}

INSTANTIATE_TEST_SUITE_P(
    ServerLengths, ServerChannelRefusedLength,
    ::testing::Values(
        // 2^30 units of 4 bytes: 2^32 bytes, 0 in 32 bits.
        Refusal{"WrapsToZero", 9700, 0x40000000, ""},
        // 4294967292 bytes: no wrap, but no signed 32-bit size either.
        Refusal{"FourByteUnitsAbove31Bits", 9700, 0x3FFFFFFF, ""},
        Refusal{"TwoByteUnitsAt31Bits", 8716, 0x40000000, ""},
        Refusal{"LargestLengthOfBytes", 1234, INT_MAX, ""},
        Refusal{"AboveDefaultMessageSizeMax", 1234, 1024 * 1024 + 1, ""},
        Refusal{"AboveConfiguredMessageSizeMax", 1234, 64 * 1024 + 1,
                "Ice.MessageSizeMax=64\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The largest transfer Ice.MessageSizeMax admits still reaches the host.
struct Limit {
  const char *name;
  int length;
  std::string extraConfig;
};

void PrintTo(const Limit &row, std::ostream *out) { *out << row.name; }

class ServerChannelTransferLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(ServerChannelTransferLimit, BufferAtTheLimitReachesTheHost) {
  const Limit &row = GetParam();
  HostAnswers answers;
  answers.processorType = 1234; // one byte per unit
  ServerFixture::Options options;
  options.extraConfig = row.extraConfig;
  Published published(answers, options);
  ASSERT_TRUE(published.proxy);

  int written = -7;
  // No data: the buffer is zero-filled, so the request itself stays small.
  EXPECT_EQ(0, published.proxy->MemoryWrite(MemoryLocation{0, 0}, {},
                                            row.length, written));
  EXPECT_EQ(row.length, written);
  EXPECT_EQ((std::vector<std::string>{
                "GetProcessorType()",
                "MemoryWrite(0x0," + std::to_string(row.length) + ",0,<" +
                    std::to_string(row.length / 4) + " words, 0 non-zero>)"}),
            published.host.Calls());
}

INSTANTIATE_TEST_SUITE_P(ServerMessageSizeMax, ServerChannelTransferLimit,
                         ::testing::Values(Limit{"Default", 1024 * 1024, ""},
                                           Limit{"Configured", 64 * 1024,
                                                 "Ice.MessageSizeMax=64\n"}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

// Write data shorter or longer than the buffer.
struct WriteData {
  const char *name;
  MemoryWordSeq data;
  int length;
  std::string hostWords;
};

void PrintTo(const WriteData &row, std::ostream *out) { *out << row.name; }

class ServerChannelWriteData : public ::testing::TestWithParam<WriteData> {};

TEST_P(ServerChannelWriteData, HostGetsExactlyTheBufferWords) {
  const WriteData &row = GetParam();
  HostAnswers answers;
  answers.processorType = 1234; // one byte per unit
  Published published(answers);
  ASSERT_TRUE(published.proxy);

  int written = -7;
  EXPECT_EQ(0, published.proxy->MemoryWrite(MemoryLocation{3, 0x80},
                                            KarvelTest::Words(row.data),
                                            row.length, written));
  EXPECT_EQ(row.length, written);
  EXPECT_EQ((std::vector<std::string>{"GetProcessorType()",
                                      "MemoryWrite(0x80," +
                                          std::to_string(row.length) + ",3," +
                                          row.hostWords + ")"}),
            published.host.Calls());
}

INSTANTIATE_TEST_SUITE_P(
    ServerWords, ServerChannelWriteData,
    ::testing::Values(
        WriteData{"FewerWordsAreZeroFilled", {0x5}, 8, "[0x5,0x0]"},
        WriteData{"NoWordsAtAll", {}, 12, "[0x0,0x0,0x0]"},
        WriteData{"ExcessWordsAreDropped", {0x1, 0x2, 0x3, 0x4}, 4, "[0x1]"},
        WriteData{"ExactFit", {0x1, 0x2}, 8, "[0x1,0x2]"}),
    [](const auto &info) { return std::string(info.param.name); });

// Host answers other than success, and the values that travel with them.
struct HostCase {
  const char *name;
  std::function<void(HostAnswers &)> configure;
  const char *operation;
  std::string outcome;
};

// What a 260-byte buffer holds of a label that overruns it, once terminated.
std::string OverrunLabel() {
  std::string text;
  while (text.size() < 259)
    text += "CPU_A";
  return text.substr(0, 259);
}

void PrintTo(const HostCase &row, std::ostream *out) { *out << row.name; }

class ServerChannelHostAnswer : public ::testing::TestWithParam<HostCase> {};

TEST_P(ServerChannelHostAnswer, ReachesTheCaller) {
  const HostCase &row = GetParam();
  // Found first: a host whose label cannot be read is found by no label.
  Published published;
  ASSERT_TRUE(published.proxy);
  row.configure(published.host.answers);
  EXPECT_EQ(row.outcome,
            OperationNamed(row.operation).invoke(*published.proxy));
}

INSTANTIATE_TEST_SUITE_P(
    ServerAnswers, ServerChannelHostAnswer,
    ::testing::Values(HostCase{"FailedReadHasNoData",
                               [](HostAnswers &a) { a.memoryReadResult = 9; },
                               "MemoryRead", "ret=9 data=[] readLength=0"},
                      HostCase{"FailedWriteStillReportsTheLength",
                               [](HostAnswers &a) { a.memoryWriteResult = 6; },
                               "MemoryWrite", "ret=6 writtenLength=3"},
                      HostCase{"RegisterIdTravelsWithAFailure",
                               [](HostAnswers &a) { a.registerIdResult = 4; },
                               "GetRegisterId", "ret=4 registerId=7"},
                      HostCase{"RegisterReadWithoutAValue",
                               [](HostAnswers &a) {
                                 a.registerReadWrites = false;
                                 a.registerReadResult = 5;
                               },
                               "RegisterRead", "ret=5 value=0x0"},
                      HostCase{"NotASimulator",
                               [](HostAnswers &a) { a.simulator = false; },
                               "IsSimulator", "ret=0 simulator=false"},
                      HostCase{"LabelFailureWithoutText",
                               [](HostAnswers &a) { a.labelResult = -1; },
                               "GetLabel", "ret=-1 label="},
                      HostCase{"LabelWithoutTerminatorIsCut",
                               [](HostAnswers &a) {
                                 a.label = "CPU_A";
                                 a.labelOverrun = true;
                               },
                               "GetLabel", "ret=0 label=" + OverrunLabel()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerChannel, PagesReachTheHostWithoutSignAndAreLoggedWithSign) {
  ServerFixture::Options options;
  options.traceLogging = "6"; // level 3
  Published published({}, options);
  ASSERT_TRUE(published.proxy);

  MemoryWordSeq data;
  int readLength = 0;
  int written = 0;
  EXPECT_EQ(0, published.proxy->MemoryRead(MemoryLocation{-1, 0x2000}, 3, data,
                                           readLength));
  EXPECT_EQ(0,
            published.proxy->MemoryWrite(MemoryLocation{-32768, 0x2000},
                                         KarvelTest::Words({0x1}), 3, written));
  EXPECT_EQ((std::vector<std::string>{
                "GetProcessorType()", "MemoryRead(0x2000,3,65535,room=2)",
                "GetProcessorType()", "MemoryWrite(0x2000,3,32768,[0x1,0x0])"}),
            published.host.Calls());

  EXPECT_EQ((std::vector<std::string>{
                "Karvel Server: Memory Read adress=0x2000 page=-1 length=3   "
                "ret=0",
                "Karvel Server: Memory Write adress=0x2000 page=-32768 "
                "length=3   ret=0"}),
            ServerMessages(published.server.LogLines(), "got processor label"));
}

TEST(ServerChannel, ModifyMemoryMapPassesOnlyTheAddresses) {
  Published published;
  ASSERT_TRUE(published.proxy);

  EXPECT_EQ(12, published.proxy->ModifyMemoryMap(
                    MemoryLocationPair{{0, 0x100}, {0, 0x200}}));
  EXPECT_EQ(12, published.proxy->ModifyMemoryMap(
                    MemoryLocationPair{{-1, 0x100}, {300, 0x200}}));
  EXPECT_EQ((std::vector<std::string>{"ModifyMemoryMap(0x100,0x200)",
                                      "ModifyMemoryMap(0x100,0x200)"}),
            published.host.Calls());
}

// Which channel lines a trace level writes.
struct LogLevel {
  const char *name;
  const char *traceLogging;
  std::vector<std::string> messages;
};

void PrintTo(const LogLevel &row, std::ostream *out) { *out << row.name; }

class ServerChannelLog : public ::testing::TestWithParam<LogLevel> {};

TEST_P(ServerChannelLog, EachOperationWritesItsLineAtItsLevel) {
  ServerFixture::Options options;
  options.traceLogging = GetParam().traceLogging;
  Published published({}, options);
  ASSERT_TRUE(published.proxy);

  for (const Operation &operation : Operations())
    EXPECT_EQ(operation.answered, operation.invoke(*published.proxy));

  const std::vector<std::string> lines = published.server.LogLines();
  // Lines after publishing: the factory's label search, then the operations.
  EXPECT_EQ(GetParam().messages, ServerMessages(lines, " added"));
  for (const std::string &line : lines) {
    if (LogMessage(line).rfind("Karvel Server: got", 0) == 0) {
      EXPECT_EQ("M    ", LogMarks(line));
    }
  }
}

const char label[] = "Karvel Server: got processor label CPU_A";

INSTANTIATE_TEST_SUITE_P(
    ServerLevels, ServerChannelLog,
    ::testing::Values(
        LogLevel{"LevelOneWritesNoChannelLine", "1", {}},
        LogLevel{"LevelTwoWritesOnlyTheLabel", "3", {label, label}},
        LogLevel{"LevelThreeWritesEveryLine",
                 "6",
                 {label, "Karvel Server: got processor id  138368",
                  "Karvel Server: got processor type  8716", label,
                  "Karvel Server: got type 9321", "Karvel Server: got si rev 3",
                  "Karvel Server: Memory Write adress=0x2000 page=7 length=3   "
                  "ret=0",
                  "Karvel Server: Memory Read adress=0x2000 page=7 length=3   "
                  "ret=0",
                  "Karvel Server: Get register id=7   ret=0",
                  "Karvel Server: Register Write id=7 value=0xcafe ret=11",
                  "Karvel Server: Register Read id=7 value=0x1234 ret=0"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace KarvelTest
