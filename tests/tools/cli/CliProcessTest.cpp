// SPDX-License-Identifier: MIT
// karvel run as a program: its exit codes and messages, and a whole session
// against karvel-sim with karvel-events watching, each in its own process.
#include "NotIcePort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

// Runs karvel as a child process and checks its exit status, standard output and standard error.
// Each test has a scratch directory whose configuration file leads karvel to the server processes,
// on ports picked for that test. The fixtures write that file first, then start the servers and
// wait until they are ready. Registers and memory live in the server, so commands within a test
// build on each other and their order matters. The fixtures declare the directory before the
// processes, so the processes are destroyed first.
constexpr const char *ConfigName = "trace_client_config.txt";

// Changes the first occurrence only. If there is none the test fails but goes on with the text
// unchanged.
std::string Replace(std::string text, const std::string &from,
                    const std::string &to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// The shipped sample, moved to ports of this test's own.
std::string SampleConfig(int factoryPort, int brokerPort) {
  std::string text = KarvelTest::ReadFile(std::string(KARVEL_SOURCE_DIR) +
                                          "/config/trace_client_config.txt");
  // The sample names each port in two places and Replace changes one per call. A sample with fewer
  // places fails the check inside Replace.
  for (int i = 0; i < 2; ++i)
    text = Replace(text, "-p 10000", "-p " + std::to_string(factoryPort));
  for (int i = 0; i < 2; ++i)
    text = Replace(text, "-p 10001", "-p " + std::to_string(brokerPort));
  return text;
}

// Runs karvel to its end with the scratch directory as its working directory, which is where it
// looks for trace_client_config.txt when no option names another source.
ProgramResult Karvel(const ScratchDir &dir,
                     const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return KarvelTest::RunProgram(argv, dir.Path());
}

// The text for a failed check: the arguments, the exit status and both output streams.
std::string Describe(const std::vector<std::string> &arguments,
                     const ProgramResult &result) {
  return "karvel " + ::testing::PrintToString(arguments) + " -> " +
         std::to_string(result.status) + "\nstdout: " + result.out +
         "\nstderr: " + result.err;
}

TEST(ToolsCliProcess, HelpExplainsEveryCommandAndExitCode) {
  ScratchDir dir;
  // The directory is empty, so help must work without a configuration.
  const ProgramResult result = Karvel(dir, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.err.empty()) << result.err;
  // Fragments, not the whole text, so the help can be reworded around them. The numbered ones pin
  // the exit statuses that the tests below expect.
  for (const char *text : {"Usage: karvel [OPTIONS] [COMMAND]",
                           "--cpu LABEL",
                           "--json",
                           "--version",
                           "info",
                           "read",
                           "write",
                           "reg",
                           "pause",
                           "resume",
                           "load",
                           "map",
                           "dump",
                           "restore",
                           "shell",
                           "0x-hex",
                           "Ice.MessageSizeMax",
                           "trace_client_config.txt",
                           "2  bad command line",
                           "3  no trace",
                           "4  nothing listening",
                           "5  no CPU has that label",
                           "6  the target refused",
                           "7  a transfer larger"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

// Checked before the library is ever called: it would leave its Logs
// directory behind.
TEST(ToolsCliProcess, BadCommandLinesExitTwoWithoutTouchingTheLibrary) {
  // No command, an unknown one, a malformed number, two numbers out of range, a missing operand,
  // an option the command does not take and an unsupported width.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate"},
      {"read", "0xzz", "4"},
      {"read", "0", "0"},
      {"read", "0", "4", "--page", "65536"},
      {"write", "0x100"},
      {"--page", "1", "pause"},
      {"write", "0", "1", "--width", "3"}};
  ScratchDir dir;
  // With a configuration in place, status 2 can only come from the command line; without one,
  // status 3 would be a possible answer.
  KarvelTest::WriteFile(dir.File(ConfigName), SampleConfig(1, 2));
  for (const auto &line : lines) {
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 2) << Describe(line, result);
    EXPECT_TRUE(result.out.empty()) << Describe(line, result);
    EXPECT_NE(result.err.find("karvel: "), std::string::npos)
        << Describe(line, result);
    EXPECT_NE(result.err.find("--help"), std::string::npos)
        << Describe(line, result);
  }
  // Looked at once after all the runs, since a single run that reached the library would be enough
  // to leave it.
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs")));
}

// With --json a script reads every failure from standard output too, as one
// object with the exit status; the one-line reason still goes to stderr.
TEST(ToolsCliProcess, JsonErrorsAreObjectsWithTheExitStatus) {
  ScratchDir dir;
  const std::vector<std::string> usage = {"--json", "read", "0xzz", "4"};
  const ProgramResult bad = Karvel(dir, usage);
  EXPECT_EQ(bad.status, 2) << Describe(usage, bad);
  // The whole line is compared, its newline included, because a script parses it.
  EXPECT_EQ(bad.out, "{\"error\":\"ADDR: '0xzz' is not a number (decimal or "
                     "0x-hex expected)\",\"exit\":2}\n")
      << Describe(usage, bad);
  EXPECT_NE(bad.err.find("karvel: "), std::string::npos);
  // The scratch directory holds no configuration, so this well-formed command fails at the next
  // stage, with status 3.
  const std::vector<std::string> noConfig = {"--json", "info"};
  const ProgramResult missing = Karvel(dir, noConfig);
  EXPECT_EQ(missing.status, 3) << Describe(noConfig, missing);
  // rfind from position 0 tests for a prefix. The directory that follows differs from run to run,
  // so the start and the end are checked apart.
  EXPECT_EQ(missing.out.rfind("{\"error\":\"no trace_client_config.txt in ", 0),
            0u)
      << Describe(noConfig, missing);
  EXPECT_NE(missing.out.find("\"exit\":3}\n"), std::string::npos)
      << Describe(noConfig, missing);
}

TEST(ToolsCliProcess, MissingConfigurationExitsThree) {
  ScratchDir dir;
  const ProgramResult result = Karvel(dir, {"info"});
  EXPECT_EQ(result.status, 3) << Describe({"info"}, result);
  // The message is compared whole: it names the directory searched, the sample to copy and the two
  // options that do without the file.
  EXPECT_EQ(result.err, "karvel: no trace_client_config.txt in " + dir.Path() +
                            " (copy the sample " KARVEL_SOURCE_DIR
                            "/config/trace_client_config.txt here, or give "
                            "--config FILE or --connect HOST:PORT)\n");
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs")));
}

TEST(ToolsCliProcess, UnreachableServerExitsFour) {
  ScratchDir dir;
  // Each end gets its own closed port, so the endpoint in the message shows which of the two
  // karvel tried.
  const KarvelTest::ClosedPort factory, broker;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        SampleConfig(factory.Port(), broker.Port()));
  const ProgramResult result = Karvel(dir, {"info"});
  EXPECT_EQ(result.status, 4) << Describe({"info"}, result);
  // The factory's endpoint is named, not the broker's, along with the configuration key that holds
  // it.
  EXPECT_EQ(result.err,
            "karvel: cannot reach the debugger: nothing is listening at " +
                KarvelTest::LoopbackEndpoint(factory.Port()) +
                " (start karvel-sim or the debugger, or correct "
                "TargetAdapterFactory.Proxy in trace_client_config.txt)\n");
  EXPECT_TRUE(result.out.empty());
}

// --connect to a port that accepts TCP and never answers, with no
// configuration file: the tool applies the sample's connect bound, tries
// once, and says the port does not speak Ice (without the bound the
// library would wait for ever).
TEST(ToolsCliProcess, APortThatDoesNotSpeakIceWithoutAFileExitsFour) {
  // One command that looks up a CPU and one that lists them all must both end the same way.
  for (const char *command : {"info", "list"}) {
    // A new port for each command, so the connection count below belongs to this command alone.
    KarvelTest::NotIcePort silent(KarvelTest::NotIcePort::Manner::Silent);
    ASSERT_NE(silent.Port(), 0);
    ScratchDir dir;
    // The host is left out before the colon, and the port alone must do.
    const std::vector<std::string> line = {
        "--connect", ":" + std::to_string(silent.Port()), command};
    // Started as a ChildProcess because its wait has a time limit; a karvel that hung would
    // otherwise be waited for without end.
    ChildProcess karvel(
        [&] {
          std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
          argv.insert(argv.end(), line.begin(), line.end());
          return argv;
        }(),
        dir.Path(), {},
        [] {
          // The error text joins the standard output, so Lines() below holds both.
          KarvelTest::ChildOptions options;
          options.mergeErrors = true;
          return options;
        }());
    // A safety net: the bound is seconds.
    EXPECT_EQ(karvel.WaitForEnd(std::chrono::seconds(60)), 4) << command;
    std::string all;
    for (const std::string &text : karvel.Lines())
      all += text + "\n";
    EXPECT_NE(all.find("no Ice answer within 5 s of connecting: something "
                       "that does not speak Ice holds the port"),
              std::string::npos)
        << command << ": " << all;
    // Exactly one connection: the command did not try again after the silence.
    EXPECT_EQ(silent.Connections(), 1) << command;
  }
}

TEST(ToolsCliProcess, AConfigurationWithoutTheFactoryExitsThree) {
  ScratchDir dir;
  // The file is there but lacks the key, which gives the same status 3 as a missing file; only the
  // message tells them apart.
  KarvelTest::WriteFile(dir.File(ConfigName), "Ice.Trace.Network=0\n");
  const ProgramResult result = Karvel(dir, {"info"});
  EXPECT_EQ(result.status, 3) << Describe({"info"}, result);
  EXPECT_NE(result.err.find("no TargetAdapterFactory.Proxy in "
                            "trace_client_config.txt"),
            std::string::npos)
      << result.err;
}

// One simulated CPU, published without event receivers.
class ToolsCliAgainstSim : public ::testing::Test {
protected:
  // The configuration is written before the simulator starts, because it and karvel both run in
  // this directory. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const int factoryPort = KarvelTest::PickFreePort();
    const int brokerPort = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          SampleConfig(factoryPort, brokerPort));
    // The label is not the default CPU_1, so a command reaches this CPU only with --cpu CORE_A.
    sim = std::make_unique<KarvelTest::SimProcess>(
        dir.Path(),
        std::vector<std::string>{"--cpu", "label=CORE_A", "--no-events"});
    ASSERT_TRUE(sim->Ready());
  }

  ScratchDir dir;
  std::unique_ptr<KarvelTest::SimProcess> sim;
};

TEST_F(ToolsCliAgainstSim, UnknownLabelExitsFive) {
  // The first case gives no label, so karvel looks for its default CPU_1 and must name that one in
  // the error.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"info"}, "CPU_1"}, {{"--cpu", "CORE_B", "pause"}, "CORE_B"}};
  for (const auto &c : cases) {
    const ProgramResult result = Karvel(dir, c.first);
    EXPECT_EQ(result.status, 5) << Describe(c.first, result);
    EXPECT_NE(result.err.find("karvel: no CPU labelled '" + c.second + "' at "),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  // The same simulator accepts the right label, so the failures above came from the label and not
  // from the connection.
  EXPECT_EQ(Karvel(dir, {"--cpu", "CORE_A", "pause"}).status, 0);
}

// A label that is not published gets the close ones, with the case note
// only when case is all that differs, or the published ones; a CPU without
// CpuInfo is counted, since no label reaches it.
TEST(ToolsCliUnknownLabel, SuggestsPublishedLabels) {
  ScratchDir dir;
  KarvelTest::WriteFile(
      dir.File(ConfigName),
      SampleConfig(KarvelTest::PickFreePort(), KarvelTest::PickFreePort()));
  // Three CPUs, of which the last carries a label but no CpuInfo.
  KarvelTest::SimProcess sim(
      dir.Path(), {"--cpu", "label=CORE_A", "--cpu", "label=DSP_2", "--cpu",
                   "label=HIDDEN,nocpuinfo=1", "--no-events"});
  ASSERT_TRUE(sim.Ready());
  // core_a differs from CORE_A in case only and CORE_B in its last letter, so both get a
  // suggestion. HIDDEN is close to neither published label, so it gets the list and the count.
  const std::pair<std::string, std::string> cases[] = {
      {"core_a", "; did you mean CORE_A? (labels are case-sensitive)\n"},
      {"CORE_B", "; did you mean CORE_A?\n"},
      {"HIDDEN", "; it publishes CORE_A, DSP_2, and 1 CPU(s) without CpuInfo, "
                 "which no label reaches\n"}};
  for (const auto &c : cases) {
    const ProgramResult result = Karvel(dir, {"--cpu", c.first, "info"});
    EXPECT_EQ(result.status, 5) << Describe({c.first}, result);
    EXPECT_NE(result.err.find(c.second), std::string::npos)
        << Describe({c.first}, result);
  }
  // The label is typed exactly as the simulator was given it, so a hint about case would mislead.
  const ProgramResult hidden = Karvel(dir, {"--cpu", "HIDDEN", "info"});
  EXPECT_EQ(hidden.err.find("case-sensitive"), std::string::npos) << hidden.err;
}

TEST_F(ToolsCliAgainstSim, ARefusedLookupExitsSixAndSaysTheTargetRefused) {
  // Reading and writing a register both look up its name first, so both forms must fail with the
  // same message.
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"reg", "NOPE"},
        std::vector<std::string>{"reg", "NOPE", "5"}}) {
    std::vector<std::string> line = {"--cpu", "CORE_A"};
    line.insert(line.end(), command.begin(), command.end());
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 6) << Describe(line, result);
    EXPECT_EQ(result.err, "karvel: CORE_A: lookup of register NOPE failed "
                          "(status -1): the target refused it\n")
        << Describe(line, result);
    EXPECT_TRUE(result.out.empty()) << Describe(line, result);
  }
}

// The whole bridge: karvel in one process, karvel-sim in another, and the
// event monitor in a third, all on the shipped configuration.
class ToolsCliSession : public ::testing::Test {
protected:
  // The event monitor is ready before the simulator starts, so it is in place for whatever events
  // the simulator raises.
  void SetUp() override {
    const int factoryPort = KarvelTest::PickFreePort();
    const int brokerPort = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          SampleConfig(factoryPort, brokerPort));
    events = std::make_unique<KarvelTest::EventsProcess>(dir.Path());
    ASSERT_TRUE(events->Ready());
    // CPU_2 has four-byte units, a processor id of its own and is no
    // simulator, so every field of info is told apart.
    sim = std::make_unique<KarvelTest::SimProcess>(
        dir.Path(),
        std::vector<std::string>{"--cpu", "label=CPU_1", "--cpu",
                                 "label=CPU_2,procid=0x1425C80,proctype=9716,"
                                 "type=9716,rev=3,sim=0"});
    ASSERT_TRUE(sim->Ready());
  }

  // Wants status 0 and exactly this standard output. Standard error is not compared, but Describe
  // shows it. The checks are not fatal, so later steps of a test still run after a mismatch.
  void Expect(const std::vector<std::string> &line, const std::string &output) {
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 0) << Describe(line, result);
    EXPECT_EQ(result.out, output) << Describe(line, result);
  }

  // Destroyed in reverse order: the simulator, then the monitor that receives from it, then the
  // directory both run in.
  ScratchDir dir;
  std::unique_ptr<KarvelTest::EventsProcess> events;
  std::unique_ptr<KarvelTest::SimProcess> sim;
};

TEST_F(ToolsCliSession, InfoShowsEveryFieldOfEachCpu) {
  Expect({"info"}, "label:            CPU_1\n"
                   "processor id:     0x00021c80 (high 0, middle 0x087, "
                   "low 16)\n"
                   "processor type:   8716\n"
                   "target type:      8716 (2-byte units)\n"
                   "addresses:        unit address A = byte address 2*A"
                   " (read, write and the rest count units; mdw/mdh/mdb, "
                   "mww/mwh/mwb and gdb count bytes)\n"
                   "silicon revision: 1\n"
                   "simulator:        yes\n");
  // The three parts fit the id: 0x01425c80 >> 22 is 5, the next twelve bits are 0x097, and the low
  // ten bits, 0x80, shifted right by three give 16.
  Expect({"--cpu", "CPU_2", "info"},
         "label:            CPU_2\n"
         "processor id:     0x01425c80 (high 5, middle 0x097, low 16)\n"
         "processor type:   9716\n"
         "target type:      9716 (4-byte units)\n"
         "addresses:        unit address A = byte address 4*A"
         " (read, write and the rest count units; mdw/mdh/mdb, mww/mwh/mwb and "
         "gdb count bytes)\n"
         "silicon revision: 3\n"
         "simulator:        no\n");
}

TEST_F(ToolsCliSession, MemoryWrittenIsReadBackByUnitsAndPages) {
  // CPU_1: two-byte units, two to a word, the lower address in the low half.
  Expect({"write", "0x100", "0xdeadbeef", "0x12345678", "--width", "4"},
         "wrote 4 unit(s), 8 byte(s), at 0x00000100 page 0\n");
  Expect({"read", "0x100", "4"}, "0x00000100: deadbeef 12345678\n");
  // Starting one unit later pairs the units anew: 0x101 holds dead and 0x102 holds 5678, so the
  // word is 5678dead.
  Expect({"read", "0x101", "2"}, "0x00000101: 5678dead\n");
  // A line holds four words, here eight units, so the second line starts at 0xfe + 8 = 0x106.
  Expect({"read", "0xfe", "10"}, "0x000000fe: 00000000 deadbeef 12345678 "
                                 "00000000\n0x00000106: 00000000\n");
  // The same address on page 2 is other memory: page 0 still holds deadbeef afterwards.
  Expect({"write", "0x100", "0xcafef00d", "--page", "2", "--width", "4"},
         "wrote 2 unit(s), 4 byte(s), at 0x00000100 page 2\n");
  Expect({"read", "0x100", "2", "--page", "2"}, "0x00000100: cafef00d\n");
  Expect({"read", "0x100", "2"}, "0x00000100: deadbeef\n");

  // CPU_2: four-byte units, one to a word; its memory is its own.
  Expect({"--cpu", "CPU_2", "write", "0x10", "1", "2", "3", "4", "-1"},
         "wrote 5 unit(s), 20 byte(s), at 0x00000010 page 0\n");
  // With four-byte units a line of four words covers four addresses, so the fifth unit is shown at
  // 0x14.
  Expect({"--cpu", "CPU_2", "read", "0x10", "5"},
         "0x00000010: 00000001 00000002 00000003 00000004\n"
         "0x00000014: ffffffff\n");
  // CPU_1 has written this address on the same page, so the zero shows that the CPUs share no
  // memory.
  Expect({"--cpu", "CPU_2", "read", "0x100", "1"}, "0x00000100: 00000000\n");
}

TEST_F(ToolsCliSession, RegistersRunControlLoadAndMapRaiseEvents) {
  // The answer to a write has the form of a read, the value in hex and then as a signed number;
  // 0xffffffff below is thus also -1.
  Expect({"reg", "PC", "0x1000"}, "PC = 0x00001000 (4096)\n");
  Expect({"reg", "PC"}, "PC = 0x00001000 (4096)\n");
  Expect({"--cpu", "CPU_2", "reg", "R15", "0xffffffff"},
         "R15 = 0xffffffff (-1)\n");
  Expect({"pause"}, "CPU_1: paused\n");
  Expect({"resume"}, "CPU_1: resumed\n");
  Expect({"--cpu", "CPU_2", "pause"}, "CPU_2: paused\n");
  // The file must exist, because karvel refuses to load a local file that is missing.
  KarvelTest::WriteFile(dir.File("prog.out"), "program image");
  // Relative here, absolute for the simulator, which runs elsewhere.
  Expect({"load", "prog.out"},
         "CPU_1: load of " + dir.File("prog.out") +
             " requested (the debugger reports no outcome)\n");
  Expect({"map", "0x1000", "0x2000"},
         "CPU_1: memory map changed (0x00001000, 0x00002000)\n");

  // Events come from another process, so each one is waited for rather than looked up in what has
  // arrived. Their order is not checked. The leading blank ties the match to the start of the
  // event name, after the time.
  for (const std::string &event : std::vector<std::string>{
           "OnChangedPC CPU_1", "OnTargetHalt CPU_1", "OnTargetPreRun CPU_1",
           "OnTargetRun CPU_1", "OnTargetHalt CPU_2",
           "OnFileDownloadComplete CPU_1 " + dir.File("prog.out")})
    EXPECT_TRUE(events->WaitForLine(" " + event)) << event;

  // Every line starts with the local time.
  const std::regex line(R"(\d\d:\d\d:\d\d\.\d\d\d On[A-Za-z]+ CPU_[12]( .+)?)");
  for (const std::string &text : events->Lines()) {
    // The monitor's own messages carry no time and are no events.
    if (text.find("karvel-events:") == 0)
      continue;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }

  // The simulator stops before the monitor, so the receiver outlives the sender. Both must end
  // with status 0 and report that they stopped.
  EXPECT_EQ(sim->Stop(), 0);
  EXPECT_TRUE(sim->WaitForLine("karvel-sim: stopped"));
  EXPECT_EQ(events->Stop(), 0);
  EXPECT_TRUE(events->WaitForErrorLine("karvel-events: stopped"));
}

// A debugger whose CPU fails what it is told to, with the status it is
// told to: every failure branch of karvel, seen through the real library.
class ToolsCliAgainstFailingHost : public ::testing::Test {
protected:
  // Called by each test in place of SetUp, because the failures differ. A word such as "pause=2"
  // names an operation and the status it returns; operations without a word succeed.
  void Start(const std::vector<std::string> &statuses) {
    const int port = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          KarvelTest::LoopbackConfig(port));
    std::vector<std::string> argv = {KARVEL_FAILING_HOST, "CPU_F"};
    argv.insert(argv.end(), statuses.begin(), statuses.end());
    host = std::make_unique<ChildProcess>(argv, dir.Path());
    // The host must be ready before the first karvel runs, or that run would find nothing
    // listening.
    ASSERT_TRUE(host->WaitForLine("failing host: ready"));
  }

  ScratchDir dir;
  std::unique_ptr<ChildProcess> host;
};

struct RefusalCase {
  std::vector<std::string> command;
  // The middle of the expected error only; ExpectRefusals puts the CPU in front and the refusal
  // behind it.
  const char *message;
};

// Takes a pair of pointers, so tables of any length fit. Each command must exit with 6, print
// nothing on standard output and give exactly one line of error.
void ExpectRefusals(const ScratchDir &dir, const RefusalCase *begin,
                    const RefusalCase *end) {
  for (const RefusalCase *c = begin; c != end; ++c) {
    std::vector<std::string> line = {"--cpu", "CPU_F"};
    line.insert(line.end(), c->command.begin(), c->command.end());
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 6) << Describe(line, result);
    EXPECT_EQ(result.err, std::string("karvel: CPU_F: ") + c->message +
                              ": the target refused it\n")
        << Describe(line, result);
    EXPECT_TRUE(result.out.empty()) << Describe(line, result);
  }
}

// Positive statuses are failures too: anything but 0 is.
TEST_F(ToolsCliAgainstFailingHost, PositiveStatusesFailEachOperation) {
  // Each operation gets a number of its own, so a message that carried the status of another
  // operation would not match.
  Start({"regwrite=1", "pause=2", "resume=3", "map=4", "write=5", "read=6"});
  const RefusalCase cases[] = {
      // The register reads back fine; the write's own status decides.
      {{"reg", "PC", "0x10"}, "write of register PC failed (status 1)"},
      {{"pause"}, "pause failed (status 2)"},
      {{"resume"}, "resume failed (status 3)"},
      {{"map", "1", "2"}, "memory map change failed (status 4)"},
      {{"write", "0x100", "7"},
       "write of 1 units at 0x00000100 failed (status 5)"},
      {{"read", "0x10", "4"},
       "read of 4 units at 0x00000010 failed (status 6)"},
  };
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
  // What the host does not fail still succeeds.
  const ProgramResult read = Karvel(dir, {"--cpu", "CPU_F", "reg", "PC"});
  // The register answers, and its 0 shows that the refused write of 0x10 did not change it.
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "PC = 0x00000000 (0)\n");
}

TEST_F(ToolsCliAgainstFailingHost, NegativeStatusesFailEachOperation) {
  // The sign must reach the message: -9 must not turn into a large unsigned number.
  Start({"regwrite=-9", "pause=-1", "resume=-3", "map=-4", "write=-5"});
  const RefusalCase cases[] = {
      {{"reg", "R1", "-1"}, "write of register R1 failed (status -9)"},
      // -1 is also what the library answers when the link fails; the
      // debugger still answers, so the target refused.
      {{"pause"}, "pause failed (status -1)"},
      {{"resume"}, "resume failed (status -3)"},
      {{"map", "0x10", "0x20"}, "memory map change failed (status -4)"},
      {{"write", "0", "1", "2"},
       "write of 2 units at 0x00000000 failed (status -5)"},
  };
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
}

// A dump that read nothing leaves no file behind, whole or partial.
TEST_F(ToolsCliAgainstFailingHost, AFailedDumpLeavesNoFile) {
  // The very first read fails, so there is nothing worth keeping under either name.
  Start({"read=6"});
  const std::vector<std::string> line = {"--cpu", "CPU_F", "dump",
                                         "0",     "8",     "out.bin"};
  const ProgramResult result = Karvel(dir, line);
  EXPECT_EQ(result.status, 6) << Describe(line, result);
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("out.bin")));
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("out.bin.partial")));
}

// A debugger that refuses a large range with -1, whatever its size in
// calls, refused the range: no message limit to blame.
TEST_F(ToolsCliAgainstFailingHost, ALargeRangeRefusedInAnySizeIsTheTargets) {
  Start({"write=-1"});
  // 256 KiB are 131072 units of two bytes. The message must name this whole range from 0x40, not a
  // smaller piece that was tried on the way.
  KarvelTest::WriteFile(dir.File("in.bin"), std::string(256 * 1024, 'r'));
  const RefusalCase cases[] = {
      {{"restore", "in.bin", "0x40"},
       "write of 131072 units at 0x00000040 failed (status -1)"}};
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
}

// Memory, raw: written from a file, read back into one, in calls that each
// fit the default message limit.
TEST_F(ToolsCliAgainstSim, TwoMiBRestoredAndDumpedRoundTrip) {
  // Two MiB are 2097152 bytes or 1048576 units, which is the 0x100000 that dump is asked for
  // below.
  std::string image(2u << 20, '\0');
  // A fixed seed gives the same image in each run, and the unsigned multiplication wraps by the
  // rules of the language. The top byte is taken because the low bits of such a generator repeat
  // quickly. A call that lands in the wrong place therefore shows up as a difference.
  std::uint32_t seed = 12345;
  for (char &byte : image) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  KarvelTest::WriteFile(dir.File("in.bin"), image);
  const ProgramResult restore =
      Karvel(dir, {"--cpu", "CORE_A", "restore", "in.bin", "0x1000"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "restored 1048576 unit(s), 2097152 byte(s), from "
                         "in.bin at 0x00001000 page 0\n");
  // Nothing on standard error: the transfer was split without a word about message limits.
  EXPECT_TRUE(restore.err.empty()) << restore.err;
  const ProgramResult dump =
      Karvel(dir, {"--cpu", "CORE_A", "dump", "0x1000", "0x100000", "out.bin"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "dumped 1048576 unit(s), 2097152 byte(s), from "
                      "0x00001000 page 0 to out.bin\n");
  EXPECT_TRUE(dump.err.empty()) << dump.err;
  // EXPECT_TRUE on the comparison keeps a failure from printing two strings of 2 MiB.
  EXPECT_TRUE(KarvelTest::ReadFile(dir.File("out.bin")) == image);

  // A read of the same length is split the same way; its words are the
  // file's, two units each, the lower address in the low half.
  const ProgramResult read =
      Karvel(dir, {"--cpu", "CORE_A", "--json", "read", "0x1000", "1048576"});
  ASSERT_EQ(read.status, 0) << read.err;
  // The words are read from the text after this mark, whose nine characters are skipped below.
  const std::size_t open = read.out.find("\"words\":[");
  ASSERT_NE(open, std::string::npos) << read.out.substr(0, 200);
  std::istringstream words(read.out.substr(open + 9));
  for (std::size_t i = 0; i < image.size(); i += 4) {
    std::uint32_t expected = 0;
    // From the highest byte down, so the first byte in the file ends lowest: bytes 11 22 33 44
    // make the word 0x44332211.
    for (int b = 3; b >= 0; --b)
      expected = expected << 8 | static_cast<unsigned char>(image[i + b]);
    std::uint32_t word = 0;
    char separator = 0;
    ASSERT_TRUE(words >> word) << i;
    ASSERT_EQ(word, expected) << i;
    words >> separator;
    // A comma follows each word and a bracket the last, so the test also fails if there are too
    // few or too many words.
    ASSERT_EQ(separator, i + 4 < image.size() ? ',' : ']') << i;
  }
}

// With calls of 2048 units, a difference in the third call is named by its
// own address and unit, not by where it lies in that call.
TEST_F(ToolsCliAgainstSim, VerifyNamesADifferenceInALaterCallByItsAddress) {
  // Ice counts this limit in kilobytes. A call of 2048 units carries 4096 bytes, so the file of
  // 16384 bytes takes four calls.
  KarvelTest::WriteFile(dir.File("small.txt"),
                        KarvelTest::ReadFile(dir.File(ConfigName)) +
                            "Ice.MessageSizeMax=8\n");
  std::string image(16384, '\0');
  // i * 7 alone repeats every 256 bytes; i / 256 shifts each block. Bytes one call apart, 4096,
  // differ by 16, so data compared with the wrong call does not match.
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>(i * 7 + i / 256);
  KarvelTest::WriteFile(dir.File("image.bin"), image);
  const std::vector<std::string> common = {"--config", "small.txt", "--cpu",
                                           "CORE_A"};
  // Takes the line by value because it puts the common options in front of it.
  const auto run = [&](std::vector<std::string> line) {
    line.insert(line.begin(), common.begin(), common.end());
    return Karvel(dir, line);
  };
  ASSERT_EQ(run({"restore", "image.bin", "0x4000"}).status, 0);
  // The memory matches before the change, so the one fill below is the only difference there can
  // be.
  ASSERT_EQ(run({"verify", "image.bin", "0x4000"}).status, 0);
  // Unit 5000 (0x1388) of the file, at 0x4000 + 0x1388.
  ASSERT_EQ(run({"fill", "0x5388", "1", "0xbeef"}).status, 0);
  // Unit 5000 is 2 * 2048 + 904, so it lies in the third call. Its bytes are 10000 and 10001 of
  // the file, 0x97 and 0x9e, with the lower one in the low half: 0x9e97.
  const std::uint32_t fileValue = static_cast<unsigned char>(image[10000]) |
                                  static_cast<unsigned char>(image[10001]) << 8;
  char fileText[8];
  std::snprintf(fileText, sizeof fileText, "0x%04x", fileValue);

  const ProgramResult text = run({"verify", "image.bin", "0x4000"});
  // A difference ends with status 1. Status 6 is for a target that refuses, and here the reads
  // succeeded.
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_EQ(text.err, std::string("karvel: CORE_A: memory at 0x00005388 page 0 "
                                  "holds 0xbeef, image.bin ") +
                          fileText + " (unit 5000 of it)\n");
  const ProgramResult json = run({"--json", "verify", "image.bin", "0x4000"});
  EXPECT_EQ(json.status, 1) << json.err;
  // JSON gives the numbers in decimal: 21384 is 0x5388 and 48879 is 0xbeef.
  EXPECT_NE(json.out.find("\"firstDifference\":21384,\"fileValue\":" +
                          std::to_string(fileValue) +
                          ",\"targetValue\":48879}"),
            std::string::npos)
      << json.out;
}

TEST_F(ToolsCliAgainstSim, RawFilesHoldWholeUnitsInAddressOrder) {
  // Three bytes are one and a half units, and the file is refused instead of being padded or cut.
  KarvelTest::WriteFile(dir.File("odd.bin"), "abc");
  const ProgramResult odd =
      Karvel(dir, {"--cpu", "CORE_A", "restore", "odd.bin", "0"});
  EXPECT_EQ(odd.status, 1) << odd.err;
  EXPECT_EQ(odd.err, "karvel: CORE_A: odd.bin holds 3 bytes, not a whole "
                     "number of 2-byte units\n");
  const ProgramResult missing =
      Karvel(dir, {"--cpu", "CORE_A", "restore", "none.bin", "0"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find("cannot read none.bin"), std::string::npos)
      << missing.err;
  // The parent directories do not exist, so the output file cannot be created. This is a local
  // failure with status 1, like the missing input above.
  const ProgramResult unwritable = Karvel(
      dir, {"--cpu", "CORE_A", "dump", "0", "2", dir.File("no/such/dir")});
  EXPECT_EQ(unwritable.status, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot write "), std::string::npos)
      << unwritable.err;

  // The words fill units 0x20 to 0x23 with 2211, 4433, 6655 and 8877. The dump starts at 0x21, and
  // each unit goes to the file low byte first: 33 44, 55 66, 77 88.
  ASSERT_EQ(Karvel(dir, {"--cpu", "CORE_A", "write", "0x20", "0x44332211",
                         "0x88776655", "--width", "4"})
                .status,
            0);
  ASSERT_EQ(
      Karvel(dir, {"--cpu", "CORE_A", "dump", "0x21", "3", "part.bin"}).status,
      0);
  EXPECT_EQ(KarvelTest::ReadFile(dir.File("part.bin")),
            "\x33\x44\x55\x66\x77\x88");
}

// Off a terminal no bar is drawn, however long the transfer.
TEST_F(ToolsCliAgainstSim, LongTransfersDrawNothingOffATerminal) {
  // 0x300000 units of two bytes make the 6 MiB checked below.
  const ProgramResult dump =
      Karvel(dir, {"--cpu", "CORE_A", "dump", "0", "0x300000", "big.bin"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(KarvelTest::ReadFile(dir.File("big.bin")).size(), 6u << 20);
}

TEST_F(ToolsCliAgainstSim, JsonAnswersInfoReadAndReg) {
  ASSERT_EQ(Karvel(dir, {"--cpu", "CORE_A", "write", "0x10", "0xdeadbeef", "7",
                         "--width", "4"})
                .status,
            0);
  // A length of three units ends in the middle of the second word, which then shows 7 in its low
  // half and 0 above. A register value is given both unsigned and signed, so 0xffffffff is
  // 4294967295 and -1. --json is accepted before or after the command.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--json", "info"},
       "{\"label\":\"CORE_A\",\"processorId\":138368,\"high\":0,\"middle\":135,"
       "\"low\":16,\"processorType\":8716,\"targetType\":8716,\"unitSize\":2,"
       "\"siliconRevision\":1,\"simulator\":true}\n"},
      {{"read", "0x10", "3", "--json"},
       "{\"address\":16,\"page\":0,\"length\":3,\"unitSize\":2,"
       "\"words\":[3735928559,7]}\n"},
      {{"--json", "reg", "SP", "0xffffffff"},
       "{\"register\":\"SP\",\"value\":4294967295,\"signed\":-1}\n"},
  };
  for (const auto &c : cases) {
    // The CPU is put in front of the case's own words, so --json stands in different places of the
    // line.
    std::vector<std::string> line = {"--cpu", "CORE_A"};
    line.insert(line.end(), c.first.begin(), c.first.end());
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 0) << Describe(line, result);
    EXPECT_EQ(result.out, c.second) << Describe(line, result);
  }
}

// The comment line has an apostrophe, so it must be skipped before the line is split at quotes, or
// it would give an unterminated error. Nine lines are commands, some of which fail on purpose
// between others that must still be answered.
const char *const ShellScript = R"(--cpu CORE_A info
  # a comment, and a blank line, answer nothing: it's skipped

--cpu CORE_A write --width 4 0x100 0x11112222 0x33334444 0x55556666 0x77778888 9
--cpu CORE_A read 0x100 10
--cpu CORE_A reg NOPE
frobnicate
load 'unterminated
--cpu CORE_A --json reg PC 0x40
--cpu CORE_B pause
--cpu 'CORE_A' pause
)";

// The answers up to the JSON line. The next answer contains an endpoint that changes with each
// run, so the test checks the last two lines separately. In the shell, info takes one line and
// errors go to standard output with "error: " in front.
const char *const ShellAnswers =
    "label CORE_A, processor id 0x00021c80 (high 0, middle 0x087, low 16), "
    "processor type 8716, target type 8716 (2-byte units), unit address A = "
    "byte address 2*A, silicon revision 1, "
    "simulator "
    "yes\n"
    "wrote 10 unit(s), 20 byte(s), at 0x00000100 page 0\n"
    "0x00000100: 11112222 33334444 55556666 77778888 00000009\n"
    "error: CORE_A: lookup of register NOPE failed (status -1): the target "
    "refused it\n"
    "error: unknown command 'frobnicate' (karvel --help lists them)\n"
    "error: unterminated '\n"
    "{\"register\":\"PC\",\"value\":64,\"signed\":64}\n";

// Counts the lines in which Ice's network trace reports a new connection; it finds none unless
// Ice.Trace.Network is set.
std::size_t Connections(const ProgramResult &result) {
  const std::string mark = "established tcp connection";
  std::size_t count = 0;
  // Each search starts one character after the last match, so no place is counted twice.
  for (std::size_t at = result.err.find(mark); at != std::string::npos;
       at = result.err.find(mark, at + 1))
    ++count;
  return count;
}

TEST_F(ToolsCliAgainstSim, ShellAnswersEachCommandOnOneLineOverOneConnection) {
  // Ice's network trace shows every connection the run opened.
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::ReadFile(dir.File(ConfigName)) +
                            "Ice.Trace.Network=1\n");
  KarvelTest::WriteFile(dir.File("script.txt"), ShellScript);
  // Measured rather than assumed, as a single command may open more than one connection.
  const std::size_t oneCommand =
      Connections(Karvel(dir, {"--cpu", "CORE_A", "info"}));
  // If the trace were worded differently, both counts would be 0 and their comparison below would
  // prove nothing.
  ASSERT_GT(oneCommand, 0u);
  const ProgramResult fromFile = Karvel(dir, {"shell", "script.txt"});
  // The shell's redirection feeds the script through standard input, which must behave just like a
  // named file.
  const ProgramResult fromStdin = KarvelTest::RunProgram(
      {"/bin/sh", "-c", KarvelTest::ToolPath("karvel") + " shell <script.txt"},
      dir.Path());
  for (const ProgramResult *result : {&fromFile, &fromStdin}) {
    // The first failure decides the status; the shell goes on after it.
    EXPECT_EQ(result->status, 6) << result->err;
    // Only the start of the output is compared here; the rest holds the two answers of the last
    // commands.
    EXPECT_EQ(result->out.substr(0, std::string(ShellAnswers).size()),
              ShellAnswers);
    // substr throws when its start lies past the end. The minimum turns an output that is too
    // short into an empty tail and a failed check.
    const std::string tail = result->out.substr(
        std::min(result->out.size(), std::string(ShellAnswers).size()));
    EXPECT_NE(tail.find("error: no CPU labelled 'CORE_B' at "),
              std::string::npos)
        << tail;
    // "CORE_A: paused" and its newline are 15 characters. The size is tested first so that the
    // subtraction cannot wrap below zero.
    EXPECT_TRUE(tail.size() > 17 &&
                tail.compare(tail.size() - 15, 15, "CORE_A: paused\n") == 0)
        << tail;
    // Nine commands over what one command opens: no reconnection.
    EXPECT_EQ(Connections(*result), oneCommand) << result->err;
  }
  // A script that cannot be read is a local failure, as a missing input file is for restore.
  EXPECT_EQ(Karvel(dir, {"shell", "none.txt"}).status, 1);
}

// The debugger's limit is smaller than this tool's: karvel goes on in
// smaller calls, says so once and names the key, and the memory holds what
// the file does.
TEST(ToolsCliMessageLimit, ATransferTheDebuggerCannotTakeGoesOnInParts) {
  // Each side reads the configuration of its own directory, so the two can have different limits
  // on the same port.
  ScratchDir debugger;
  ScratchDir tool;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(debugger.File(ConfigName),
                        KarvelTest::LoopbackConfig(port) +
                            "Ice.MessageSizeMax=64\n");
  // Started without --cpu, and karvel below gives no label either, so both sides rely on their
  // default.
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   debugger.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  // 256 KiB fit a message under karvel's default limit but not under the 64 kilobytes the debugger
  // admits, so the first attempt must fail.
  std::string image(256 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>(i * 7 + i / 4096);
  KarvelTest::WriteFile(tool.File("in.bin"), image);
  // No limit is set on this side, so karvel has no way to know beforehand that its call is too
  // large.
  KarvelTest::WriteFile(tool.File(ConfigName),
                        KarvelTest::LoopbackConfig(port));
  const std::vector<std::string> line = {"restore", "in.bin", "0"};
  const ProgramResult restore = Karvel(tool, line);
  EXPECT_EQ(restore.status, 0) << Describe(line, restore);
  EXPECT_EQ(restore.out, "restored 131072 unit(s), 262144 byte(s), from "
                         "in.bin at 0x00000000 page 0\n");
  // The run succeeds, and the notice on standard error is the only trace of the smaller calls.
  EXPECT_NE(restore.err.find("karvel: 262144 bytes in one message are more "
                             "than the debugger's Ice.MessageSizeMax admits; "
                             "going on in smaller calls (raise it in the "
                             "debugger's configuration"),
            std::string::npos)
      << restore.err;

  // The other direction: here the large message is the debugger's answer and not karvel's request.
  const std::vector<std::string> dumpLine = {"dump", "0", "131072", "out.bin"};
  const ProgramResult dump = Karvel(tool, dumpLine);
  EXPECT_EQ(dump.status, 0) << Describe(dumpLine, dump);
  EXPECT_TRUE(KarvelTest::ReadFile(tool.File("out.bin")) == image);
  const std::vector<std::string> verifyLine = {"verify", "in.bin", "0"};
  const ProgramResult verify = Karvel(tool, verifyLine);
  EXPECT_EQ(verify.status, 0) << Describe(verifyLine, verify);

  // Once its own limit is as low, karvel splits its calls to fit at once.
  KarvelTest::WriteFile(tool.File(ConfigName),
                        KarvelTest::LoopbackConfig(port) +
                            "Ice.MessageSizeMax=64\n");
  // A new process reads the new limit. The restore is the same as before, but standard error stays
  // empty because no call was too large.
  const ProgramResult fitted = Karvel(tool, line);
  EXPECT_EQ(fitted.status, 0) << Describe(line, fitted);
  EXPECT_EQ(fitted.err, "") << Describe(line, fitted);
  // The debugger survived the messages it could not take and still ends normally.
  EXPECT_EQ(sim.Stop(), 0);
}

// The shell's own --cpu and --json reach every line that gives none: a
// shell started on CPU_2 writes CPU_2, and a label that is not there fails
// before any line runs.
TEST_F(ToolsCliSession, TheShellActsOnTheCpuItWasGiven) {
  // Two lines without a label, one that names CPU_1 and one that fails, so inheriting, overriding
  // and the form of an error are all seen.
  KarvelTest::WriteFile(dir.File("script.txt"), "reg PC 0x22\nreg PC\n"
                                                "--cpu CPU_1 reg PC\n"
                                                "frobnicate\n");
  const std::vector<std::string> line = {"--cpu", "CPU_2", "--json", "shell",
                                         "script.txt"};
  const ProgramResult shell = Karvel(dir, line);
  // The unknown command is the only failure, so its status becomes that of the shell.
  EXPECT_EQ(shell.status, 2) << Describe(line, shell);
  // 0x22 is 34. The third line is CPU_1, whose PC was not written and is still 0. The error is an
  // object too, since JSON was inherited.
  EXPECT_EQ(shell.out, "{\"register\":\"PC\",\"value\":34,\"signed\":34}\n"
                       "{\"register\":\"PC\",\"value\":34,\"signed\":34}\n"
                       "{\"register\":\"PC\",\"value\":0,\"signed\":0}\n"
                       "{\"error\":\"unknown command 'frobnicate' (karvel "
                       "--help lists them)\",\"exit\":2}\n")
      << Describe(line, shell);
  // Two separate runs ask the simulator itself, so the answers above are not just the shell's own
  // idea of the registers.
  Expect({"--cpu", "CPU_2", "reg", "PC"}, "PC = 0x00000022 (34)\n");
  Expect({"reg", "PC"}, "PC = 0x00000000 (0)\n");

  const std::vector<std::string> missing = {"--cpu", "CPU_9", "shell",
                                            "script.txt"};
  const ProgramResult unknown = Karvel(dir, missing);
  EXPECT_EQ(unknown.status, 5) << Describe(missing, unknown);
  // Not even an error object per line: the shell stopped at the label before it read its script.
  EXPECT_TRUE(unknown.out.empty()) << Describe(missing, unknown);
  EXPECT_NE(unknown.err.find("no CPU labelled 'CPU_9'"), std::string::npos)
      << Describe(missing, unknown);
  Expect({"--cpu", "CPU_2", "reg", "PC"}, "PC = 0x00000022 (34)\n");
}

// The ids count from 1 in the order of the simulator's --cpu options. In JSON each CPU is an
// object on its own line, not an element of an array.
TEST_F(ToolsCliSession, ListShowsEveryPublishedCpu) {
  Expect({"list"}, "CPU_1  cpu id 1, target type 8716, simulator yes\n"
                   "CPU_2  cpu id 2, target type 9716, simulator no\n");
  Expect({"--json", "list"},
         "{\"label\":\"CPU_1\",\"cpuId\":1,\"targetType\":8716,"
         "\"simulator\":true}\n"
         "{\"label\":\"CPU_2\",\"cpuId\":2,\"targetType\":9716,"
         "\"simulator\":false}\n");
}

// karvel's output for each command line, with exit status 0.
struct ExpectedOutput {
  std::vector<std::string> arguments;
  std::string out;
};

// Does for tests without the session fixture what Expect does there: status 0 and the exact
// standard output, with standard error only shown.
void ExpectOutputs(const ScratchDir &dir,
                   const std::vector<ExpectedOutput> &expected) {
  for (const ExpectedOutput &run : expected) {
    const ProgramResult result = Karvel(dir, run.arguments);
    EXPECT_EQ(result.status, 0) << Describe(run.arguments, result);
    EXPECT_EQ(result.out, run.out) << Describe(run.arguments, result);
  }
}

// A child whose standard input the test writes, and whose end ends it.
KarvelTest::ChildOptions WithInput() {
  KarvelTest::ChildOptions options;
  // Keeps a pipe to the child open, which Send writes to and CloseInput closes.
  options.input = true;
  return options;
}

// karvel list while a pause holds STUCK in its host: both CPUs at once,
// STUCK as its host answered at publication, marked busy; unmarked again
// once the pause returns.
TEST(ToolsCliProcess, ListShowsACpuHeldInAHostCallAsBusy) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  // The held pause occupies a thread of the server, so more than one is needed for list to be
  // answered meanwhile.
  KarvelTest::WriteFile(
      dir.File(ConfigName),
      KarvelTest::ConfigBuilder().Factory(port).ServerThreads(4));
  ChildProcess host({KARVEL_STUCK_HOST}, dir.Path(), {}, WithInput());
  ASSERT_TRUE(host.WaitForLine("stuck host: ready"));
  // Run as a ChildProcess, because Karvel() waits for the end and this pause does not end before
  // the release.
  ChildProcess pause(
      {KarvelTest::ToolPath("karvel"), "--cpu", "STUCK", "pause"}, dir.Path());
  // Waits until the pause is inside the host; a list sent earlier could find the CPU still free.
  ASSERT_TRUE(host.WaitForLine("stuck host: held"));

  const std::string free = "FREE  cpu id 1, target type 8716, simulator yes\n";
  ExpectOutputs(
      dir,
      {{{"list"},
        free + "STUCK  cpu id 2, target type 9716, simulator no (busy: a host "
               "call is running; as its host answered before)\n"},
       {{"--json", "list"},
        "{\"label\":\"FREE\",\"cpuId\":1,\"targetType\":8716,"
        "\"simulator\":true}\n"
        "{\"label\":\"STUCK\",\"cpuId\":2,\"targetType\":9716,"
        "\"simulator\":false,\"busy\":true}\n"}});

  // The pause must have ended before the next list, or STUCK could still be marked as busy.
  host.Send("release");
  EXPECT_EQ(pause.WaitForEnd(std::chrono::seconds(60)), 0);
  ExpectOutputs(
      dir,
      {{{"list"}, free + "STUCK  cpu id 2, target type 9716, simulator no\n"}});
  host.CloseInput();
  EXPECT_EQ(host.WaitForEnd(std::chrono::seconds(60)), 0);
}

// A debugger older than the busy marks: karvel lists its CPUs with the
// operation it serves, unmarked.
TEST(ToolsCliProcess, ListAsksAnOlderDebuggerWhatItServes) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  // This host takes its port as an argument, so the configuration only has to tell karvel where
  // the factory is.
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::ConfigBuilder().FactoryProxy(port));
  ChildProcess older({KARVEL_OLDER_LISTING, std::to_string(port)}, dir.Path(),
                     {}, WithInput());
  ASSERT_TRUE(older.WaitForLine("older listing: ready"));
  // The same line format as from a current debugger, and no busy member in the JSON, not even a
  // false one.
  ExpectOutputs(
      dir, {{{"list"}, "OLDER  cpu id 7, target type 8716, simulator yes\n"},
            {{"--json", "list"},
             "{\"label\":\"OLDER\",\"cpuId\":7,"
             "\"targetType\":8716,\"simulator\":true}\n"}});
  older.CloseInput();
  EXPECT_EQ(older.WaitForEnd(std::chrono::seconds(60)), 0);
}

// A range that runs past 0xffffffff is refused before anything is written,
// unless --wrap says it should go on at 0.
// One value, one unit: the unit after it keeps its value, a value too wide
// for the unit is refused, and --width lays wider values out as read
// --width shows them.
TEST_F(ToolsCliSession, WriteWritesExactlyOneUnitPerValue) {
  // Known values on both sides of the unit to be written, so a write that spills over is seen.
  Expect({"fill", "0x100", "4", "0x7777"},
         "filled 4 unit(s) at 0x00000100 page 0 with 0x7777\n");
  // Unit 0x101 is the upper half of the first word, which therefore reads 00057777.
  Expect({"write", "0x101", "5"},
         "wrote 1 unit(s), 2 byte(s), at 0x00000101 page 0\n");
  Expect({"read", "0x100", "4"}, "0x00000100: 00057777 77777777\n");
  // A negative value is cut to the unit's width: -1 becomes ffff and leaves the unit below alone.
  Expect({"write", "0x103", "-1"},
         "wrote 1 unit(s), 2 byte(s), at 0x00000103 page 0\n");
  Expect({"read", "0x102", "2"}, "0x00000102: ffff7777\n");

  // 0x10000 is one more than sixteen bits hold and -32769 one less than the smallest signed value.
  // Three single bytes are one and a half units. Each row ends with status 2, as a bad command
  // line does, though the unit size is known only from the CPU.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"write", "0x100", "1", "0x10000"},
       "VALUE 0x10000 does not fit a 2-byte unit (give --width for wider "
       "values)"},
      {{"write", "0x100", "-32769"}, "VALUE -32769 does not fit a 2-byte unit"},
      {{"write", "0x100", "0x100", "--width", "1"},
       "VALUE 0x100 does not fit --width 1"},
      {{"write", "0x100", "1", "2", "3", "--width", "1"},
       "3 value(s) of 1 byte(s) are not whole 2-byte units"},
      {{"--cpu", "CPU_2", "write", "0x100", "1", "--width", "2"},
       "1 value(s) of 2 byte(s) are not whole 4-byte units"}};
  for (const auto &c : refused) {
    const ProgramResult result = Karvel(dir, c.first);
    EXPECT_EQ(result.status, 2) << Describe(c.first, result);
    EXPECT_NE(result.err.find(c.second), std::string::npos)
        << Describe(c.first, result);
  }
  // Nothing was written by the refused commands, not even the values in front of the one that did
  // not fit.
  Expect({"read", "0x100", "4"}, "0x00000100: 00057777 ffff7777\n");

  // Four one-byte values fill two units in byte order, so unit 0x100 holds 0x2211.
  Expect({"write", "0x100", "0x11", "0x22", "0x33", "0x44", "--width", "1"},
         "wrote 2 unit(s), 4 byte(s), at 0x00000100 page 0\n");
  Expect({"write", "0x102", "0xaabbccdd", "--width", "4"},
         "wrote 2 unit(s), 4 byte(s), at 0x00000102 page 0\n");
  // A full line has sixteen bytes of three characters each. The eight that are missing are filled
  // with blanks, so the text column stays in its place.
  Expect({"read", "0x100", "4", "--width", "1"},
         "0x00000100: 11 22 33 44 dd cc bb aa" + std::string(8 * 3, ' ') +
             "  .\"3D....\n");
}

// Units are what the CPU holds, words what carried them: three 2-byte
// units travel in two 32-bit words.
TEST_F(ToolsCliSession, WriteAnswersUnitsBytesAndWordsInJson) {
  // Three two-byte units are six bytes, and the count of words is rounded up to two. On CPU_2 a
  // unit fills a word, so three units are three words.
  Expect({"--json", "write", "0x200", "1", "2", "3"},
         "{\"address\":512,\"page\":0,\"units\":3,\"bytes\":6,"
         "\"words\":2}\n");
  Expect({"--json", "--cpu", "CPU_2", "write", "0x200", "1", "2", "3"},
         "{\"address\":512,\"page\":0,\"units\":3,\"bytes\":12,"
         "\"words\":3}\n");
  // Six values of one byte make three units; the answer counts units of the CPU, not values given.
  Expect({"--json", "write", "0x300", "1", "2", "3", "4", "5", "6", "--width",
          "1"},
         "{\"address\":768,\"page\":0,\"units\":3,\"bytes\":6,"
         "\"words\":2}\n");
}

// OpenOCD's commands count bytes, as gdb does: on CPU_1's 2-byte units,
// byte 0x202 is the low byte of unit 0x101.
TEST_F(ToolsCliSession, ByteCommandsAddressBytesAsGdbDoes) {
  // Byte 0x202 is unit 0x101, so the word is split: 3344 goes to unit 0x101 and 1122 to unit
  // 0x102. Neither half is aligned to a word of the read that follows.
  Expect({"mww", "0x202", "0x11223344"},
         "wrote 4 byte(s) at byte 0x00000202\n");
  Expect({"read", "0x100", "4"}, "0x00000100: 33440000 00001122\n");
  Expect({"mdw", "0x202"}, "0x00000202: 11223344\n");
  // Byte 0x203 is the high byte of unit 0x101 and 0x204 the low byte of unit 0x102, so these two
  // bytes come from different units.
  Expect({"mdb", "0x203", "2"}, "0x00000203: 33 22\n");
  // A byte of a unit: the unit's other byte stays.
  Expect({"mwb", "0x205", "0xaa"}, "wrote 1 byte(s) at byte 0x00000205\n");
  // Unit 0x102 held 1122. Its high byte, at 0x205, is now aa and its low byte is still 22.
  Expect({"mdh", "0x204", "2"}, "0x00000204: aa22 0000\n");
  // The last operand is a repeat count: -2 is written as fffe three times, from byte 0x300, which
  // is unit 0x180.
  Expect({"mwh", "0x300", "-2", "3"}, "wrote 6 byte(s) at byte 0x00000300\n");
  Expect({"read", "0x180", "4"}, "0x00000180: fffefffe 0000fffe\n");
  // In decimal: address 514 is 0x202, 13124 is 0x3344 and 43554 is 0xaa22.
  Expect({"--json", "mdh", "0x202", "2"},
         "{\"address\":514,\"width\":2,\"values\":[13124,43554]}\n");
  // Eight words fill a line of 32 bytes, so the ninth starts at byte 0x60.
  Expect({"--cpu", "CPU_2", "mdw", "0x40", "9"},
         "0x00000040: 00000000 00000000 00000000 00000000 00000000 00000000 "
         "00000000 00000000\n0x00000060: 00000000\n");

  // Byte 0x1fffffffe is the start of the last unit, 0xffffffff, and a word of four bytes needs one
  // unit more than there is.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"mwb", "0", "0x100"}, "VALUE 256 does not fit 1 byte(s)"},
      {{"mdw", "0x1fffffffe"}, "lie past the CPU's last 2-byte unit"},
      {{"mdb", "0", "4097"}, "COUNT: 4097 is out of range"}};
  for (const auto &c : refused) {
    const ProgramResult result = Karvel(dir, c.first);
    EXPECT_EQ(result.status, 2) << Describe(c.first, result);
    EXPECT_NE(result.err.find(c.second), std::string::npos)
        << Describe(c.first, result);
  }
}

TEST_F(ToolsCliSession, ATransferThatWrapsNeedsWrap) {
  // Gives address 0 a known value, so a transfer that wrapped without leave would be seen there.
  Expect({"write", "0", "0x11112222", "--width", "4"},
         "wrote 2 unit(s), 4 byte(s), at 0x00000000 page 0\n");
  // Each range crosses the end by a single unit: a read of three from 0xfffffffe would end at 0,
  // and a four-byte value at 0xffffffff needs two units.
  const std::vector<std::vector<std::string>> refused = {
      {"write", "0xffffffff", "0x33334444", "--width", "4"},
      {"read", "0xfffffffe", "3"},
      {"fill", "0xffffffff", "2", "0"},
      {"dump", "0xffffffff", "2", "wrapped.bin"}};
  for (const auto &line : refused) {
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 2) << Describe(line, result);
    EXPECT_NE(result.err.find("run past 0xffffffff; give --wrap"),
              std::string::npos)
        << Describe(line, result);
    EXPECT_TRUE(result.out.empty()) << Describe(line, result);
  }
  // The refusal comes before the output file is created.
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("wrapped.bin")));
  Expect({"read", "0", "2"}, "0x00000000: 11112222\n");
  // The low half, 4444, goes to the last address and the high half, 3333, to address 0. The next
  // read therefore shows 3333 below the old 1111.
  Expect({"write", "0xffffffff", "0x33334444", "--wrap", "--width", "4"},
         "wrote 2 unit(s), 4 byte(s), at 0xffffffff page 0\n");
  Expect({"read", "0", "2"}, "0x00000000: 11113333\n");
  Expect({"read", "0xffffffff", "1"}, "0xffffffff: 00004444\n");
}

TEST_F(ToolsCliSession, MemoryAsBytesFillAndVerify) {
  // The two words are the bytes of "Hello", a zero, an exclamation mark and a newline, low byte
  // first. The text column shows the zero and the newline as dots.
  Expect({"write", "0x100", "0x6c6c6548", "0x0a21006f", "--width", "4"},
         "wrote 4 unit(s), 8 byte(s), at 0x00000100 page 0\n");
  Expect({"read", "0x100", "4", "--width", "1"},
         "0x00000100: 48 65 6c 6c 6f 00 21 0a" + std::string(8 * 3, ' ') +
             "  Hello.!.\n");
  // The same bytes in pairs, the second byte of a pair in front. A column is now five characters
  // wide and four are missing, but the text still follows byte order.
  Expect({"read", "0x100", "4", "--width", "2"},
         "0x00000100: 6548 6c6c 006f 0a21" + std::string(4 * 5, ' ') +
             "  Hello.!.\n");
  // The length counts units while the values count bytes, so two units give four values.
  Expect({"--json", "read", "0x100", "2", "--width", "1"},
         "{\"address\":256,\"page\":0,\"length\":2,\"unitSize\":2,"
         "\"width\":1,\"values\":[72,101,108,108]}\n");
  // Sixteen bytes a line; the addresses count units.
  Expect({"--cpu", "CPU_2", "fill", "0x10", "5", "0x41424344"},
         "filled 5 unit(s) at 0x00000010 page 0 with 0x41424344\n");
  // The line holds sixteen bytes or four units, so the next begins at 0x14. The text reads DCBA
  // because the low byte of 0x41424344 comes first.
  Expect({"--cpu", "CPU_2", "read", "0x10", "5", "--width", "4"},
         "0x00000010: 41424344 41424344 41424344 41424344  DCBADCBADCBADCBA\n"
         "0x00000014: 41424344" +
             std::string(3 * 9, ' ') + "  DCBA\n");
  const ProgramResult tooWide = Karvel(dir, {"fill", "0", "1", "0x10000"});
  EXPECT_EQ(tooWide.status, 2) << tooWide.err;
  EXPECT_NE(tooWide.err.find("does not fit a 2-byte unit"), std::string::npos)
      << tooWide.err;
  // -1 is cut to the unit's width and reported as the 0xffff that was really stored.
  Expect({"fill", "0x200", "3", "-1"},
         "filled 3 unit(s) at 0x00000200 page 0 with 0xffff\n");
  // One unit more on each side shows that the fill stopped at both ends. The fifth unit stands
  // alone in its word, whose upper half is shown as zero.
  Expect({"read", "0x1ff", "5"}, "0x000001ff: ffff0000 ffffffff 00000000\n");

  Expect({"dump", "0x100", "4", "mem.bin"},
         "dumped 4 unit(s), 8 byte(s), from 0x00000100 page 0 to mem.bin\n");
  // The name used while the dump runs is gone once it is complete.
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("mem.bin.partial")));
  Expect({"verify", "mem.bin", "0x100"},
         "verified 4 unit(s) from 0x00000100 page 0: they match mem.bin\n");
  // Changes the third unit of the range, which held 006f, so verify must find the first two equal
  // and name the unit with offset 2.
  Expect({"write", "0x102", "0x2121"},
         "wrote 1 unit(s), 2 byte(s), at 0x00000102 page 0\n");
  const ProgramResult differs = Karvel(dir, {"verify", "mem.bin", "0x100"});
  EXPECT_EQ(differs.status, 1) << differs.err;
  EXPECT_TRUE(differs.out.empty()) << differs.out;
  EXPECT_EQ(differs.err, "karvel: CPU_1: memory at 0x00000102 page 0 holds "
                         "0x2121, mem.bin 0x006f (unit 2 of it)\n");
}

TEST_F(ToolsCliSession, RegsListsTheTableAndAMissedNameGetsAHint) {
  const ProgramResult regs = Karvel(dir, {"regs"});
  EXPECT_EQ(regs.status, 0) << regs.err;
  // The first three lines are ten characters each. The ids go on in the order of the table, so R15
  // has 15 + 2 = 17.
  EXPECT_EQ(regs.out.substr(0, 30), "PC (id 0)\nSP (id 1)\nR0 (id 2)\n");
  EXPECT_NE(regs.out.find("R15 (id 17)\n"), std::string::npos) << regs.out;
  // A name wrong only in case and one with a letter too many get a hint; NOPE resembles no
  // register, so its message ends with the refusal. The status is 6 for all three.
  const std::pair<const char *, const char *> cases[] = {
      {"pc", "; did you mean PC? (karvel regs lists them)"},
      {"R155", "; did you mean R15? (karvel regs lists them)"},
      {"NOPE", ": the target refused it\n"}};
  for (const auto &c : cases) {
    const ProgramResult result = Karvel(dir, {"reg", c.first});
    EXPECT_EQ(result.status, 6) << result.err;
    EXPECT_NE(result.err.find(c.second), std::string::npos) << result.err;
  }
}

// The host interface gives no answer to a load: a file that is not here is
// refused instead of being sent to fail unseen.
TEST_F(ToolsCliAgainstSim, LoadRefusesAFileThatIsNotHere) {
  const std::vector<std::string> line = {"--cpu", "CORE_A", "load",
                                         "nonexist.out"};
  const ProgramResult result = Karvel(dir, line);
  EXPECT_EQ(result.status, 1) << Describe(line, result);
  // A failure on karvel's side, so the status is 1 and the message names --remote as the way round
  // the check.
  EXPECT_EQ(result.err, "karvel: CORE_A: cannot load nonexist.out: No such "
                        "file or directory (give --remote for a file on the "
                        "debugger's machine)\n");
  EXPECT_TRUE(result.out.empty());
  // A file on the debugger's machine goes as given.
  const std::vector<std::string> remote = {"--cpu", "CORE_A", "load",
                                           "--remote", "boot/prog.out"};
  // The path is passed on relative, where a local one is made absolute. Status 0 says that the
  // request was sent, not that the file was loaded.
  const ProgramResult sent = Karvel(dir, remote);
  EXPECT_EQ(sent.status, 0) << Describe(remote, sent);
  EXPECT_EQ(sent.out, "CORE_A: load of boot/prog.out requested (the debugger "
                      "reports no outcome)\n");
}

// Ctrl-C stops a dump between two calls: what was read stays under a name
// that says it is partial, and nothing passes for the whole dump.
TEST_F(ToolsCliAgainstSim, AnInterruptedDumpKeepsAPartialFile) {
  KarvelTest::ChildOptions options;
  // A pipe for standard error, so the test can read the message while the process is still ending.
  options.errorPipe = true;
  // Almost 2^32 units of two bytes, about 8 GiB, so the dump is still running when the signal
  // comes.
  ChildProcess dump({KarvelTest::ToolPath("karvel"), "--cpu", "CORE_A", "dump",
                     "0", "0xffffffff", "big.bin"},
                    dir.Path(), {}, options);
  // Waits for the first bytes to land (a safety net, not a timing check).
  const std::string partial = dir.File("big.bin.partial");
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // The form with an error code, because the file does not exist at first and the other form
    // would throw.
    std::error_code noFile;
    const std::uintmax_t size = std::filesystem::file_size(partial, noFile);
    // Also leaves the loop when the time is up; the ASSERT after it then tells whether the file
    // ever appeared.
    if ((!noFile && size != 0) || std::chrono::steady_clock::now() > limit)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(KarvelTest::FileExists(partial));
  dump.Signal(SIGINT);
  std::string line;
  ASSERT_TRUE(dump.ReadErrorLine(line));
  // The number of bytes depends on when the signal arrives, so only the text around it is checked.
  EXPECT_EQ(line.rfind("karvel: CORE_A: interrupted; the ", 0), 0u) << line;
  EXPECT_NE(line.find(" byte(s) read before are in big.bin.partial"),
            std::string::npos)
      << line;
  // 128 plus the number of SIGINT, 2: the status a shell reports for a program ended by Ctrl-C.
  EXPECT_EQ(dump.WaitForEnd(std::chrono::seconds(60)), 130);
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("big.bin")));
  EXPECT_TRUE(KarvelTest::FileExists(partial));
  // Whole units, every one of them read.
  EXPECT_EQ(std::filesystem::file_size(partial) % 2, 0u);
}

// A file whose size the file system does not know is read to its end.
TEST_F(ToolsCliAgainstSim, RestoreReadsAFileToItsEnd) {
  // Linux reports a size of 0 for this file although it has content, so a reader that trusted the
  // size would find nothing.
  const std::vector<std::string> line = {"--cpu", "CORE_A", "restore",
                                         "/proc/self/cmdline", "0x10"};
  const ProgramResult result = Karvel(dir, line);
  // The program's own command line: an even number of bytes or not.
  if (result.status == 0) {
    // The content is the path of the program and its arguments, so whether the number of bytes is
    // even depends on where it was built. Either outcome shows that the file was read.
    EXPECT_NE(result.out.find("byte(s), from /proc/self/cmdline"),
              std::string::npos)
        << Describe(line, result);
  } else {
    EXPECT_EQ(result.status, 1) << Describe(line, result);
    EXPECT_NE(result.err.find("not a whole number of 2-byte units"),
              std::string::npos)
        << Describe(line, result);
  }
  EXPECT_EQ(result.err.find("holds 0 bytes"), std::string::npos)
      << Describe(line, result);
}

// A shell that outlives its debugger: each failure says what happened, and
// no value of a failed call is printed.
class ToolsCliRestart : public ::testing::Test {
protected:
  // Each test starts with a shell that has already talked to CPU_1. The simulator can then be
  // stopped or replaced on the same ports while the shell runs on.
  void SetUp() override {
    const int factoryPort = KarvelTest::PickFreePort();
    const int brokerPort = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          SampleConfig(factoryPort, brokerPort));
    StartSim("CPU_1");
    KarvelTest::ChildOptions options;
    options.input = true;
    // Standard error goes to a file, so ReadLine sees only the answers and the notices can be read
    // at the end.
    options.errorFile = dir.File("shell.err");
    shell = std::make_unique<ChildProcess>(
        std::vector<std::string>{KarvelTest::ToolPath("karvel"), "shell"},
        dir.Path(), std::vector<std::string>{}, options);
    // Makes sure that the shell is connected and knows the CPU before a test takes the debugger
    // away. It also leaves PC at 0x40, so a new CPU can be told by its 0.
    Ask("reg PC 0x40", "PC = 0x00000040 (64)");
  }

  void StartSim(const std::string &label) {
    // The old simulator must be gone before the new one starts, as both use the ports in the same
    // configuration.
    sim.reset();
    sim = std::make_unique<KarvelTest::SimProcess>(
        dir.Path(),
        std::vector<std::string>{"--cpu", "label=" + label, "--no-events"});
    ASSERT_TRUE(sim->Ready());
  }

  void StopSim() {
    // A simulator that did not end normally would make what the shell reports next hard to judge.
    ASSERT_EQ(sim->Stop(), 0);
    sim.reset();
  }

  // One command, one line of answer. The line is read before the next command is sent, so an
  // answer cannot be taken for that of a later command.
  void Ask(const std::string &command, const std::string &answer) {
    shell->Send(command);
    std::string line;
    ASSERT_TRUE(shell->ReadLine(line)) << command;
    EXPECT_EQ(line, answer) << command;
  }

  // The shell is destroyed first, then the simulator it talks to, then the directory with the
  // error file.
  ScratchDir dir;
  std::unique_ptr<KarvelTest::SimProcess> sim;
  std::unique_ptr<ChildProcess> shell;
};

TEST_F(ToolsCliRestart, ADebuggerThatIsGoneExitsFour) {
  StopSim();
  // Sent without Ask, since the message ends in an endpoint that differs from run to run and only
  // its start can be compared.
  shell->Send("info");
  std::string line;
  ASSERT_TRUE(shell->ReadLine(line));
  EXPECT_EQ(line.rfind("error: CPU_1: query of the target type failed "
                       "(status -1): cannot reach the debugger: nothing is "
                       "listening at ",
                       0),
            0u)
      << line;
  shell->CloseInput();
  // Closing the input ends the shell, and its status is that of the one command that failed.
  EXPECT_EQ(shell->WaitForEnd(std::chrono::seconds(60)), 4);
}

TEST_F(ToolsCliRestart, TheShellGoesOnAfterTheDebuggerRestarts) {
  StopSim();
  StartSim("CPU_1");
  // The CPU is a new one: the first call finds that out, looks it up again
  // and answers from the new one.
  Ask("reg PC", "PC = 0x00000000 (0)");
  // Further commands use the new CPU just as they used the old one.
  Ask("--json info", "{\"label\":\"CPU_1\",\"processorId\":138368,\"high\":0,"
                     "\"middle\":135,\"low\":16,\"processorType\":8716,"
                     "\"targetType\":8716,\"unitSize\":2,\"siliconRevision\":1,"
                     "\"simulator\":true}");
  shell->CloseInput();
  // Status 0: finding the CPU again is no failure, so a restart alone does not spoil the result of
  // a script.
  EXPECT_EQ(shell->WaitForEnd(std::chrono::seconds(60)), 0);
  // The notice goes to standard error, away from the answers. The shell has ended by now, so the
  // file is complete.
  EXPECT_NE(KarvelTest::ReadFile(dir.File("shell.err"))
                .find("karvel: CPU_1: the debugger restarted"),
            std::string::npos);
}

TEST_F(ToolsCliRestart, ACpuThatIsGoneIsSaidToBeWithdrawn) {
  StopSim();
  // A debugger answers at the same place but does not publish CPU_1, so the failure is about the
  // CPU and not about the connection.
  StartSim("OTHER");
  shell->Send("info");
  std::string line;
  ASSERT_TRUE(shell->ReadLine(line));
  EXPECT_EQ(line.rfind("error: CPU_1: query of the target type failed (status "
                       "-1): CPU_1 was withdrawn: the debugger at ",
                       0),
            0u)
      << line;
  // The same shell can still reach another CPU by its label after the failure.
  Ask("--cpu OTHER pause", "OTHER: paused");
  shell->CloseInput();
  // 5, the status for a label that no CPU has, and not the 4 of a debugger that cannot be reached.
  // The successful pause does not clear it.
  EXPECT_EQ(shell->WaitForEnd(std::chrono::seconds(60)), 5);
}

} // namespace
