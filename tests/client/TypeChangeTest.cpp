// SPDX-License-Identifier: MIT
// A debugger whose CPU changes its target type between the trace tool's
// GetType and its memory operation, in a process of its own
// (karvel-test-host), reached through the shared library. The caller's words
// sit between guard words in a block of their own size, so a transfer sized
// by the new type would show in the guards (and, under AddressSanitizer, as
// an access past the block).
#include "ClientFixtures.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace KarvelClientTest;
using Orvo::Mek::Wexen::TargetAdapter;

// The host process, publishing CPU_1 whose GetType answers `types` in turn.
class TestHost {
public:
  explicit TestHost(const std::vector<int> &types,
                    const std::vector<std::string> &options = {})
      : port(KarvelTest::PickFreePort()) {
    KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                          KarvelTest::LoopbackConfig(port));
    std::vector<std::string> argv{KARVEL_TEST_HOST};
    argv.insert(argv.end(), options.begin(), options.end());
    for (int type : types)
      argv.push_back(std::to_string(type));
    process = std::make_unique<KarvelTest::ChildProcess>(
        argv, dir.Path(), std::vector<std::string>{"ORVO_TRACE_LOGGING=0"});
  }
  bool Ready() { return process->WaitForLine("karvel-test-host: ready"); }
  std::string ClientConfig() const {
    return "TargetAdapterFactory.Proxy=TargetAdapterFactory:" +
           KarvelTest::LoopbackEndpoint(port) + "\n";
  }
  /// The host's next line, or "<none>".
  std::string Next() {
    std::string line;
    return process->ReadLine(line, std::chrono::seconds(20)) ? line : "<none>";
  }

private:
  KarvelTest::ScratchDir dir;
  int port;
  std::unique_ptr<KarvelTest::ChildProcess> process;
};

struct TypeChange {
  const char *name;
  bool write;
  int told;  // what the caller's GetType gets
  int later; // what the operation's own query gets
  bool admitted;
};

void PrintTo(const TypeChange &row, std::ostream *out) { *out << row.name; }

class ClientTypeChange : public ::testing::TestWithParam<TypeChange> {};

TEST_P(ClientTypeChange, CallerBufferIsNeverOverrun) {
  const TypeChange &change = GetParam();
  SetTraceLevel(1);
  TestHost host({change.told, change.later});
  ASSERT_TRUE(host.Ready());
  ClientDir dir(host.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);

  constexpr int length = 4;
  ASSERT_EQ(change.told, adapter->GetType());
  EXPECT_EQ("GetType " + std::to_string(change.told), host.Next());
  const std::size_t words = Karvel::TransferSize(change.told, length) / 4;
  constexpr int guard = static_cast<int>(0x6B6B6B6B);
  std::vector<int> block(words + 2, guard);
  int *buffer = block.data() + 1;
  for (std::size_t i = 0; i < words; ++i)
    buffer[i] = static_cast<int>(0x100 + i);

  const int status = change.write
                         ? adapter->MemoryWrite(buffer, 0x40, length, 0)
                         : adapter->MemoryRead(buffer, 0x40, length, 0);

  EXPECT_EQ(guard, block.front());
  EXPECT_EQ(guard, block.back());
  EXPECT_EQ("GetType " + std::to_string(change.later), host.Next());
  const std::string operation = change.write ? "MemoryWrite" : "MemoryRead";
  const std::string exceptionLine =
      change.write ? "Karvel: [MemoryWrite]addr:0x40  page:0  length=4  "
                     "value=0x100   Ice Exception"
                   : "Karvel: [MemoryRead] addr:0x40  page:0  length=4  "
                     "value=0x0  Ice Exception.";
  if (change.admitted) {
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, dir.Count(exceptionLine, MarkE));
    const std::string next = host.Next();
    EXPECT_EQ(0u, next.rfind(operation + " 4", 0)) << next;
    if (!change.write) {
      EXPECT_EQ(0x5A000000, buffer[0]);
    }
  } else {
    EXPECT_EQ(-1, status);
    // A read refused by the type rule says so; no Ice exception happened.
    const std::string refusalLine =
        "Karvel: [MemoryRead] addr:0x40  page:0  length=4  refused: the "
        "type the CPU gave does not fit the buffer, or it gave none";
    EXPECT_EQ(change.write ? 1 : 0, dir.Count(exceptionLine, MarkE));
    EXPECT_EQ(change.write ? 0 : 1, dir.Count(refusalLine, MarkE));
    // The pipelined read is sent before its bound is known; a write is not.
    if (!change.write) {
      EXPECT_EQ("MemoryRead 4 4", host.Next());
      EXPECT_EQ(0, buffer[0]) << "nothing is copied";
    }
  }
  // Nothing else reached the host before this query.
  EXPECT_EQ(change.later, adapter->GetType());
  EXPECT_EQ("GetType " + std::to_string(change.later), host.Next());
  FreeTargetAdapter(adapter);
}

INSTANTIATE_TEST_SUITE_P(
    ClientCases, ClientTypeChange,
    ::testing::Values(
        // One byte a unit, then four: four units grow from one word to four.
        TypeChange{"ReadGrows", false, 1250, 9316, false},
        TypeChange{"WriteGrows", true, 1250, 9316, false},
        TypeChange{"ReadShrinks", false, 9316, 1250, true},
        TypeChange{"WriteShrinks", true, 9316, 1250, true}),
    [](const ::testing::TestParamInfo<TypeChange> &info) {
      return std::string(info.param.name);
    });

// The caller is told 9316 and sizes eight words. The type moves to 1200 for
// one read only (the caller never asks then), and back: the next read, sized
// as the caller was told, goes through whole.
TEST(ClientTypeSeenOnce, ReadSizedByTheToldTypeIsNotRefused) {
  SetTraceLevel(1);
  TestHost host({9316, 1200, 9316}, {"--proctype", "9316"});
  ASSERT_TRUE(host.Ready());
  ClientDir dir(host.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(9316, adapter->GetType());
  std::vector<int> buffer(Karvel::TransferSize(9316, 8) / 4, 0);
  ASSERT_EQ(8u, buffer.size());

  EXPECT_EQ(0, adapter->MemoryRead(buffer.data(), 0x40, 8, 0));
  EXPECT_EQ(0x5A000001, buffer[1]);
  EXPECT_EQ(0, buffer[2]) << "two words at one byte a unit";
  EXPECT_EQ(0, adapter->MemoryRead(buffer.data(), 0x40, 8, 0));

  EXPECT_EQ(0x5A000007, buffer[7]);
  EXPECT_EQ(0, dir.CountPrefix("Karvel: [MemoryRead]"))
      << "no exception line at this level";
  FreeTargetAdapter(adapter);
}

} // namespace
