// SPDX-License-Identifier: MIT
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

// The name the monitor looks for in its current directory when no --config is given.
constexpr const char *ConfigName = "trace_client_config.txt";

// One file serves both ends: the monitor listens on KarvelEvents.Endpoints, and the library in
// this process finds the broker through the proxy. Both must carry the same port, or events go
// nowhere.
std::string MonitorConfig(int brokerPort) {
  return KarvelTest::ConfigBuilder()
      .BrokerProxy(brokerPort)
      .Set("KarvelEvents.Endpoints", KarvelTest::LoopbackEndpoint(brokerPort))
      .Text();
}

std::string EventsTool() { return KarvelTest::ToolPath("karvel-events"); }

// Runs the tool to its end in the given directory, so it suits only command lines that make the
// tool exit by itself. A monitor that keeps serving is started as an EventsProcess instead.
ProgramResult RunEvents(const ScratchDir &dir,
                        const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {EventsTool()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return KarvelTest::RunProgram(argv, dir.Path());
}

TEST(ToolsEventsProcess, HelpExplainsItself) {
  ScratchDir dir;
  // The directory holds no configuration, so help has to work before one is looked for.
  const ProgramResult result = RunEvents(dir, {"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char *text :
       {"Usage: karvel-events [OPTIONS]", "KarvelEvents.Endpoints",
        "TargetEventBroker", "--config FILE", "--json", "--version", "SIGINT",
        "Exit status (the same for every Karvel tool)"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

struct ErrorCase {
  std::vector<std::string> arguments;
  int status;
  // Searched for as a part of standard error, not compared with the whole of it.
  std::string message;
};

TEST(ToolsEventsProcess, ErrorsHaveTheirOwnExitCodes) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File("other.txt"), "Ice.Trace.Network=0\n");
  // The first two cases lack a configuration file as well, yet expect 2 and not 3: the command
  // line is judged before the configuration is read.
  const ErrorCase cases[] = {
      {{"--verbose"}, 2, "--verbose"},
      {{"--config"}, 2, "--config"},
      {{}, 3, "no trace_client_config.txt in " + dir.Path()},
      {{"--config", "missing.txt"}, 3, "cannot read missing.txt"},
      {{"--config=other.txt"}, 3, "no KarvelEvents.Endpoints in other.txt"},
  };
  for (const ErrorCase &c : cases) {
    const ProgramResult result = RunEvents(dir, c.arguments);
    const std::string line = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, c.status) << line << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << line << ": " << result.err;
    // Errors go to standard error alone, so a program that reads events from standard output never
    // meets one.
    EXPECT_TRUE(result.out.empty()) << line << ": " << result.out;
  }
}

TEST(ToolsEventsProcess, BusyEndpointExitsFour) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        MonitorConfig(KarvelTest::PickFreePort()));
  KarvelTest::EventsProcess first(dir.Path());
  // The first monitor must hold the port before the second starts; otherwise either of them could
  // be the one refused.
  ASSERT_TRUE(first.Ready());
  const ProgramResult second = RunEvents(dir, {});
  EXPECT_EQ(second.status, 4) << second.err;
  EXPECT_NE(second.err.find("cannot listen on"), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("is another karvel-events running?"),
            std::string::npos)
      << second.err;
  // One line, without Ice's source location.
  EXPECT_NE(second.err.find(": Address already in use (is another"),
            std::string::npos)
      << second.err;
  // The first line feed is also the last character, so the message is a single line.
  EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << second.err;
}

TEST(ToolsEventsProcess, StopsCleanlyOnInterruptAndTerminate) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    // Another directory's file, by --config.
    ScratchDir elsewhere;
    const int port = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(elsewhere.File("monitor.txt"), MonitorConfig(port));
    // The working directory has no configuration file, so the monitor can start only if it honours
    // --config.
    KarvelTest::EventsProcess monitor(
        dir.Path(), {"--config", elsewhere.File("monitor.txt")});
    // The signal is sent only after this line, so that it meets a monitor that is serving and not
    // one still starting up.
    ASSERT_TRUE(monitor.WaitForErrorLine("karvel-events: listening on " +
                                         KarvelTest::LoopbackEndpoint(port)))
        << strsignal(signal);
    monitor.Signal(signal);
    EXPECT_EQ(monitor.Wait(), 0) << strsignal(signal);
    EXPECT_TRUE(monitor.WaitForErrorLine("karvel-events: stopped"))
        << strsignal(signal);
    // Standard output holds events only.
    std::string line;
    // The process has ended, so a read finds the end of the output unless something was printed
    // there.
    EXPECT_FALSE(monitor.ReadLine(line)) << line;
  }
}

// This process plays the debugger: a test asks the library for a receiver for its adapter and
// calls it, the library forwards the event to the monitor process, and the test reads the line the
// monitor prints.
class ToolsEventsForwarding : public ::testing::Test {
protected:
  void SetUp() override {
    KarvelTest::WriteFile(dir.File(ConfigName),
                          MonitorConfig(KarvelTest::PickFreePort()));
    // Arguments() and Environment() are virtual and are called here, not in a constructor, so the
    // overrides of a derived fixture take effect.
    monitor = std::make_unique<KarvelTest::EventsProcess>(
        dir.Path(), Arguments(), Environment());
    // An event sent before the monitor listens could not reach it. If this fails, the test body is
    // skipped.
    ASSERT_TRUE(monitor->Ready());
    // The library reads the configuration from the current directory.
    dir.Enter();
  }

  virtual std::vector<std::string> Arguments() const { return {}; }
  virtual std::vector<std::string> Environment() const { return {}; }

  // The host owns its receivers: withdraw, then delete them.
  void TearDown() override {
    for (const auto &handedOut : receivers) {
      SrvRemoveTargetAdapter(handedOut.first);
      delete handedOut.second;
    }
  }

  // Records the receiver for TearDown() to delete, so a test must not delete it. It returns a
  // value, which rules out ASSERT macros here: on failure it returns null, and callers assert that
  // the result is not null before using it.
  TargetAdapterEvent *ReceiverFor(TargetAdapter &adapter) {
    TargetAdapterEvent *receiver = nullptr;
    EXPECT_EQ(SrvGetRemoteEventHandler(&adapter, &receiver), 0);
    EXPECT_NE(receiver, nullptr);
    if (receiver)
      receivers[&adapter] = receiver;
    return receiver;
  }

  std::map<TargetAdapter *, TargetAdapterEvent *> receivers;

  // Declared before the monitor, so it is destroyed after it: the process object goes before the
  // directory it runs in.
  ScratchDir dir;
  std::unique_ptr<KarvelTest::EventsProcess> monitor;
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
  // A stamp such as 12:34:56.789 is 8 + 1 + 3 = 12 characters long, which is why the lines below
  // are cut at 12.
  const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d\d\d)");
  for (const CodeCase &c : cases) {
    receiver->OnTargetStateChange(c.code);
    std::string line;
    // Each line is read before the next event is sent, so a missing, doubled or reordered line
    // shows up at the code that caused it.
    ASSERT_TRUE(monitor->ReadLine(line)) << c.event;
    EXPECT_EQ(line.substr(12), std::string(" ") + c.event + " DSP_7") << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 12), stamp)) << line;
  }
  // A download has a call of its own instead of a state code. The space in the path needs no
  // quotes, since the file name is the last field of the line.
  receiver->OnFileDownload("/images/boot loader.out");
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_EQ(line.substr(12),
            " OnFileDownloadComplete DSP_7 /images/boot loader.out");
  // The adapter is a local of this test and is gone before TearDown() runs, so it is withdrawn
  // while it still exists.
  SrvRemoveTargetAdapter(&adapter);
}

TEST_F(ToolsEventsForwarding, AnEmptyLabelShowsAsADash) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled(""));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  receiver->OnTargetStateChange(7);
  // The dash keeps the label's column filled, so a reader that splits the line at spaces still
  // finds three fields. The time is not known in advance, so only the rest of the line is searched
  // for.
  ASSERT_TRUE(monitor->WaitForLine(" OnTargetHalt -"));
  SrvRemoveTargetAdapter(&adapter);
}

// Half an hour and a half east of UTC, so that the offset shows both
// fields.
class ToolsEventsJson : public ToolsEventsForwarding {
protected:
  std::vector<std::string> Arguments() const override { return {"--json"}; }
  std::vector<std::string> Environment() const override {
    // POSIX counts TZ offsets as positive to the west, so -5:30 means five and a half hours east
    // of UTC. The part in angle brackets is only the zone's name.
    return {"TZ=<+0530>-5:30"};
  }
};

TEST_F(ToolsEventsJson, EveryEventIsOneObjectWithAFullTimeStamp) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled("DSP \"7\""));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  // Groups 1 to 7 are the time from year to milliseconds, 8 is the event, 9 the whole optional
  // file member and 10 the file name alone. The label's quotes must arrive escaped with
  // backslashes.
  const std::regex object(
      R"re(\{"time":"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})\+05:30",)re"
      R"re("event":"([A-Za-z]+)","target":"DSP \\"7\\""(,"file":"(.*)")?\})re");
  const CodeCase cases[] = {{7, "OnTargetHalt"}, {6, "OnTargetRun"}};
  for (const CodeCase &c : cases) {
    receiver->OnTargetStateChange(c.code);
    std::string line;
    ASSERT_TRUE(monitor->ReadLine(line)) << c.event;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, object)) << line;
    EXPECT_EQ(match[8], c.event) << line;
    // An event without a file leaves the member out instead of giving it an empty value.
    EXPECT_FALSE(match[9].matched) << line;
    const int month = std::stoi(match[2]);
    const int day = std::stoi(match[3]);
    // The pattern already asks for two digits; this rejects values such as month 00, which a month
    // counted from zero would give in January.
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << line;
  }
  receiver->OnFileDownload("C:\\images\\boot.out");
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match, object)) << line;
  EXPECT_EQ(match[8], "OnFileDownloadComplete");
  // The raw literal holds two backslashes for each one in the path, as JSON escapes them.
  EXPECT_EQ(match[10], R"re(C:\\images\\boot.out)re");
  SrvRemoveTargetAdapter(&adapter);
}

// A file name with a line feed forges no event line, and bytes that are not
// UTF-8 (a label in a code page) leave the line readable.
TEST_F(ToolsEventsForwarding, ControlCharactersAndStrayBytesAreEscaped) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled("caf\xe9"));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  // Printed raw, the line feed would start a second line that looks like a halt of CPU_1, and the
  // escape sequence would clear a terminal.
  receiver->OnFileDownload("a.out\n00:00:00.000 OnTargetHalt CPU_1\x1b[2J");
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_EQ(line.substr(12), " OnFileDownloadComplete caf\\xe9 "
                             "a.out\\n00:00:00.000 OnTargetHalt CPU_1\\x1b[2J");
  SrvRemoveTargetAdapter(&adapter);
}

// Every line is valid JSON, whatever bytes the label and file name hold:
// jq and Python's json read them.
TEST_F(ToolsEventsJson, BytesThatAreNotUtf8StillMakeValidJson) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled("caf\xe9\xff"));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  // Mixes a valid two-byte character, which must stay whole, with a lone e9 and a line feed, which
  // must each become an escape.
  receiver->OnFileDownload("\xc3\xa9t\xe9\n.out");
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_NE(line.find("\"target\":\"caf\\u00e9\\u00ff\",\"file\":"
                      "\"\xc3\xa9t\\u00e9\\u000a.out\"}"),
            std::string::npos)
      << line;
  SrvRemoveTargetAdapter(&adapter);
}

TEST(ToolsEventsProcess, ConnectNamesTheEndpointToServe) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  // The directory has no configuration file: --connect alone is enough to start, and its HOST:PORT
  // form turns into the full endpoint named in the line below.
  KarvelTest::EventsProcess monitor(
      dir.Path(), {"--connect", "127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(monitor.WaitForErrorLine("karvel-events: listening on " +
                                       KarvelTest::LoopbackEndpoint(port)));
  EXPECT_EQ(monitor.Stop(), 0);
}

TEST(ToolsEventsProcess, FaultsInEndpointsAreOneLine) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        "KarvelEvents.Endpoints=tcp -h 127.0.0.1 -p zz\n");
  // The bad port in the file stands for both cases. The second adds a bad --connect, and the
  // message must then name that option as well.
  const ErrorCase cases[] = {
      {{},
       3,
       "KarvelEvents.Endpoints in trace_client_config.txt is no "
       "endpoint: invalid port value `zz'"},
      {{"--connect", "tcp -p x"}, 3, "and --connect is no endpoint"},
  };
  for (const ErrorCase &c : cases) {
    const ProgramResult result = RunEvents(dir, c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Ice's exceptions begin with a source path, which must not reach the user.
    EXPECT_EQ(result.err.find("src/"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

// karvel-events --json | head -n 1: the reader takes one event and goes
// away, and the monitor ends without waiting for another event to fail.
class ToolsEventsPipe : public ToolsEventsForwarding {
protected:
  // Replaces the base SetUp() without calling it, so the inherited monitor stays null and tests of
  // this fixture use the pipeline instead.
  void SetUp() override {
    KarvelTest::WriteFile(dir.File(ConfigName),
                          MonitorConfig(KarvelTest::PickFreePort()));
    KarvelTest::ChildOptions options;
    // Standard output passes through head, so readiness and the end of the monitor can be followed
    // only on standard error.
    options.errorPipe = true;
    // The tool's path follows the script and so becomes $0. A pipeline's status is that of its
    // last command, here head, so the subshell prints the monitor's own status, and does so on
    // standard error because its standard output feeds head.
    pipeline = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "/bin/sh", "-c",
            "(\"$0\" --json; echo \"monitor status $?\" >&2) | head -n 1",
            EventsTool()},
        dir.Path(), std::vector<std::string>{}, options);
    ASSERT_TRUE(pipeline->WaitForErrorLine("karvel-events: listening on"));
    dir.Enter();
  }

  std::unique_ptr<ChildProcess> pipeline;
};

TEST_F(ToolsEventsPipe, EndsWhenTheReaderOfItsOutputGoesAway) {
  KarvelTest::FakeHost adapter(KarvelTest::Labelled("CPU_1"));
  TargetAdapterEvent *receiver = ReceiverFor(adapter);
  ASSERT_NE(receiver, nullptr);
  // The only event sent: head prints it and exits, so the monitor has to notice the closed pipe
  // without another write.
  receiver->OnTargetStateChange(7);
  std::string line;
  ASSERT_TRUE(pipeline->ReadLine(line));
  EXPECT_NE(line.find("\"event\":\"OnTargetHalt\""), std::string::npos) << line;
  EXPECT_TRUE(pipeline->WaitForErrorLine(
      "karvel-events: standard output closed; stopped"));
  EXPECT_TRUE(pipeline->WaitForErrorLine("monitor status 0"));
  // This 0 is the status of head; the monitor's own was checked in the line before.
  EXPECT_EQ(pipeline->WaitForEnd(std::chrono::seconds(60)), 0);
  SrvRemoveTargetAdapter(&adapter);
}

} // namespace
