// SPDX-License-Identifier: MIT
// A host whose code throws inside an export: no exception of any type
// leaves the export. The export answers its failure value with one error
// line in the trace log, and the host's other CPUs are still served.
#include "FakeHost.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelTest::FakeHost;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

enum class Export { Add, EventHandler };

struct Throwing {
  const char *name;
  Export call;
  /// The host operation that throws.
  const char *operation;
  /// Throws something that is not a std::exception.
  bool foreign;
};

std::ostream &operator<<(std::ostream &out, const Throwing &row) {
  return out << row.name;
}

// Reads from the CPU labelled CPU_GOOD once told to, and reports the status.
int ToolReadingTheGoodCpu(ChildLink &link) {
  std::string command;
  link.Receive(command);
  TargetAdapter *client = nullptr;
  if (NewTargetAdapter("CPU_GOOD", &client) != 0 || !client) {
    link.Send("read none");
    return 0;
  }
  int words[2] = {};
  link.Send("read " + std::to_string(client->MemoryRead(words, 0, 2, 0)));
  FreeTargetAdapter(client);
  return 0;
}

class FaultExportException : public ::testing::TestWithParam<Throwing>,
                             protected KarvelFault::LoopbackDebuggerDir {
protected:
  void SetUp() override { ::setenv("ORVO_TRACE_LOGGING", "1", 1); }

  std::size_t ErrorLines() const {
    std::size_t count = 0;
    for (const std::string &line : KarvelTest::TraceLogText(dir.Path()))
      if (line.compare(0, 6, "    E ") == 0)
        ++count;
    return count;
  }
};

TEST_P(FaultExportException, TheExportFailsAloneAndTheOtherCpusAreServed) {
  const Throwing row = GetParam();
  // Forked before this process starts any Ice thread.
  ForkedChild tool(ToolReadingTheGoodCpu);
  const int brokerPort = this->brokerPort;
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));

  FakeHost good(KarvelTest::Labelled("CPU_GOOD"));
  ASSERT_EQ(0, SrvAddTargetAdapter(1, &good));
  const std::size_t errorsBefore = ErrorLines();

  FakeHost bad(KarvelTest::Labelled("CPU_BAD"));
  // For a receiver, the host throws only once it is published.
  bool armed = row.call == Export::Add;
  bad.SetHook([&row, &armed](const std::string &operation, bool enter) {
    if (!armed || !enter || operation != row.operation)
      return;
    if (row.foreign)
      throw 42;
    throw std::runtime_error("host fault in " + operation);
  });
  if (row.call == Export::Add) {
    EXPECT_EQ(-1, SrvAddTargetAdapter(2, &bad));
  } else {
    ASSERT_EQ(0, SrvAddTargetAdapter(2, &bad));
    armed = true;
    auto *const preset = reinterpret_cast<TargetAdapterEvent *>(&bad);
    TargetAdapterEvent *handler = preset;
    EXPECT_EQ(0, SrvGetRemoteEventHandler(&bad, &handler));
    EXPECT_EQ(preset, handler) << "no receiver is handed out";
  }
  EXPECT_EQ(errorsBefore + 1, ErrorLines()) << "one error line";

  // The service goes on: another CPU is published and the first one served.
  FakeHost later(KarvelTest::Labelled("CPU_LATER"));
  EXPECT_EQ(0, SrvAddTargetAdapter(3, &later));
  tool.Send("go");
  EXPECT_TRUE(tool.WaitForLine("read 0"));
  EXPECT_EQ(0, tool.WaitForEnd(std::chrono::seconds(60)));
  SrvRemoveTargetAdapter(&later);
  SrvRemoveTargetAdapter(&bad);
  SrvRemoveTargetAdapter(&good);
}

INSTANTIATE_TEST_SUITE_P(
    FaultExports, FaultExportException,
    ::testing::Values(
        Throwing{"AddWhenGetCpuInfoThrows", Export::Add, "GetCpuInfo", false},
        Throwing{"AddWhenGetTypeThrows", Export::Add, "GetType", false},
        Throwing{"AddWhenGetCpuInfoThrowsAForeignType", Export::Add,
                 "GetCpuInfo", true},
        Throwing{"EventHandlerWhenGetCpuInfoThrows", Export::EventHandler,
                 "GetCpuInfo", false},
        Throwing{"EventHandlerWhenGetLabelThrows", Export::EventHandler,
                 "GetLabel", false},
        Throwing{"EventHandlerWhenGetLabelThrowsAForeignType",
                 Export::EventHandler, "GetLabel", true}),
    [](const ::testing::TestParamInfo<Throwing> &info) {
      return std::string(info.param.name);
    });

} // namespace
