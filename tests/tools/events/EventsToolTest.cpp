// karvel-events as a program: options, exit codes, clean stops, and one line
// per event forwarded by a debugger through libKarvel's server role, played
// by this test process.
#include "FakeHost.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr const char *ConfigName = "trace_client_config.txt";

std::string MonitorConfig(int brokerPort) {
  return KarvelTest::ConfigBuilder()
      .BrokerProxy(brokerPort)
      .Set("KarvelEvents.Endpoints", KarvelTest::LoopbackEndpoint(brokerPort))
      .Text();
}

std::string EventsTool() { return KarvelTest::ToolPath("karvel-events"); }

ProgramResult RunEvents(const ScratchDir &dir,
                        const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {EventsTool()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return KarvelTest::RunProgram(argv, dir.Path());
}

TEST(ToolsEventsProcess, HelpExplainsItself) {
  ScratchDir dir;
  const ProgramResult result = RunEvents(dir, {"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char *text :
       {"Usage: karvel-events [--config FILE]", "KarvelEvents.Endpoints",
        "TargetEventBroker", "--config FILE", "SIGINT", "Exit status"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

struct ErrorCase {
  std::vector<std::string> arguments;
  int status;
  const char *message;
};

TEST(ToolsEventsProcess, ErrorsHaveTheirOwnExitCodes) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File("other.txt"), "Ice.Trace.Network=0\n");
  const ErrorCase cases[] = {
      {{"--verbose"}, 2, "unexpected argument --verbose"},
      {{"--config"}, 2, "--config needs a file name"},
      {{}, 3, "cannot read trace_client_config.txt"},
      {{"--config", "missing.txt"}, 3, "cannot read missing.txt"},
      {{"--config=other.txt"}, 3, "no KarvelEvents.Endpoints in other.txt"},
  };
  for (const ErrorCase &c : cases) {
    const ProgramResult result = RunEvents(dir, c.arguments);
    const std::string line = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, c.status) << line << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << line << ": " << result.err;
    EXPECT_TRUE(result.out.empty()) << line << ": " << result.out;
  }
}

TEST(ToolsEventsProcess, BusyEndpointExitsFour) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        MonitorConfig(KarvelTest::PickFreePort()));
  ChildProcess first({EventsTool()}, dir.Path());
  ASSERT_TRUE(first.WaitForLine("karvel-events: listening on"));
  const ProgramResult second = RunEvents(dir, {});
  EXPECT_EQ(second.status, 4) << second.err;
  EXPECT_NE(second.err.find("cannot listen on"), std::string::npos)
      << second.err;
}

TEST(ToolsEventsProcess, StopsCleanlyOnInterruptAndTerminate) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    // Another directory's file, by --config.
    ScratchDir elsewhere;
    const int port = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(elsewhere.File("monitor.txt"), MonitorConfig(port));
    ChildProcess monitor(
        {EventsTool(), "--config", elsewhere.File("monitor.txt")}, dir.Path());
    ASSERT_TRUE(monitor.WaitForLine("karvel-events: listening on " +
                                    KarvelTest::LoopbackEndpoint(port)))
        << strsignal(signal);
    monitor.Signal(signal);
    EXPECT_EQ(monitor.Wait(), 0) << strsignal(signal);
    EXPECT_TRUE(monitor.WaitForLine("karvel-events: stopped"))
        << strsignal(signal);
  }
}

class ToolsEventsForwarding : public ::testing::Test {
protected:
  void SetUp() override {
    KarvelTest::WriteFile(dir.File(ConfigName),
                          MonitorConfig(KarvelTest::PickFreePort()));
    monitor = std::make_unique<ChildProcess>(
        std::vector<std::string>{EventsTool()}, dir.Path());
    ASSERT_TRUE(monitor->WaitForLine("karvel-events: listening on"));
    // The library reads the configuration from the current directory.
    dir.Enter();
  }

  // The host owns its receivers: withdraw, then delete them.
  void TearDown() override {
    for (const auto &handedOut : receivers) {
      SrvRemoveTargetAdapter(handedOut.first);
      delete handedOut.second;
    }
  }

  TargetAdapterEvent *ReceiverFor(TargetAdapter &adapter) {
    TargetAdapterEvent *receiver = nullptr;
    EXPECT_EQ(SrvGetRemoteEventHandler(&adapter, &receiver), 0);
    EXPECT_NE(receiver, nullptr);
    if (receiver)
      receivers[&adapter] = receiver;
    return receiver;
  }

  std::map<TargetAdapter *, TargetAdapterEvent *> receivers;

  ScratchDir dir;
  std::unique_ptr<ChildProcess> monitor;
};

struct CodeCase {
  int code;
  const char *event;
};

TEST_F(ToolsEventsForwarding, EveryEventBecomesOneLineWithTheLabel) {
  // The least a debugger needs to hand out event receivers: a CPU with a
  // label.
  KarvelTest::FakeHost adapter(KarvelTest::Labelled("DSP_7"));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  // Codes 5 and 6 are synchronous: each returns only once the monitor has
  // replied.
  const CodeCase cases[] = {
      {1, "OnPreConnect"}, {2, "OnConnect"},       {3, "OnPreDisconnect"},
      {4, "OnDisconnect"}, {5, "OnTargetPreRun"},  {6, "OnTargetRun"},
      {7, "OnTargetHalt"}, {8, "OnBreakpointHit"}, {9, "OnChangedPC"},
  };
  const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d\d\d)");
  for (const CodeCase &c : cases) {
    receiver->OnTargetStateChange(c.code);
    std::string line;
    ASSERT_TRUE(monitor->ReadLine(line)) << c.event;
    EXPECT_EQ(line.substr(12), std::string(" ") + c.event + " DSP_7") << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 12), stamp)) << line;
  }
  receiver->OnFileDownload("/images/boot loader.out");
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_EQ(line.substr(12),
            " OnFileDownloadComplete DSP_7 /images/boot loader.out");
  SrvRemoveTargetAdapter(&adapter);
}

TEST_F(ToolsEventsForwarding, AnEmptyLabelShowsAsADash) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled(""));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  receiver->OnTargetStateChange(7);
  ASSERT_TRUE(monitor->WaitForLine(" OnTargetHalt -"));
  SrvRemoveTargetAdapter(&adapter);
}

} // namespace
