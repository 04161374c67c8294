// karvel run as a program: its exit codes and messages, and a whole session
// against karvel-sim with karvel-events watching, each in its own process.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

constexpr const char *ConfigName = "trace_client_config.txt";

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
  for (int i = 0; i < 2; ++i)
    text = Replace(text, "-p 10000", "-p " + std::to_string(factoryPort));
  for (int i = 0; i < 2; ++i)
    text = Replace(text, "-p 10001", "-p " + std::to_string(brokerPort));
  return text;
}

ProgramResult Karvel(const ScratchDir &dir,
                     const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return KarvelTest::RunProgram(argv, dir.Path());
}

std::string Describe(const std::vector<std::string> &arguments,
                     const ProgramResult &result) {
  return "karvel " + ::testing::PrintToString(arguments) + " -> " +
         std::to_string(result.status) + "\nstdout: " + result.out +
         "\nstderr: " + result.err;
}

TEST(ToolsCliProcess, HelpExplainsEveryCommandAndExitCode) {
  ScratchDir dir;
  const ProgramResult result = Karvel(dir, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.err.empty()) << result.err;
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
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate"},
      {"read", "0xzz", "4"},
      {"read", "0", "0"},
      {"read", "0", "4", "--page", "65536"},
      {"write", "0x100"},
      {"--page", "1", "pause"},
      {"--json", "write", "0", "1"}};
  ScratchDir dir;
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
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs")));
}

TEST(ToolsCliProcess, MissingConfigurationExitsThree) {
  ScratchDir dir;
  const ProgramResult result = Karvel(dir, {"info"});
  EXPECT_EQ(result.status, 3) << Describe({"info"}, result);
  EXPECT_EQ(result.err, "karvel: no trace_client_config.txt in " + dir.Path() +
                            " (copy the sample config/trace_client_config.txt,"
                            " installed in share/karvel, here)\n");
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs")));
}

TEST(ToolsCliProcess, UnreachableServerExitsFour) {
  ScratchDir dir;
  const KarvelTest::ClosedPort factory, broker;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        SampleConfig(factory.Port(), broker.Port()));
  const ProgramResult result = Karvel(dir, {"info"});
  EXPECT_EQ(result.status, 4) << Describe({"info"}, result);
  EXPECT_EQ(result.err,
            "karvel: cannot reach the debugger: nothing is listening at " +
                KarvelTest::LoopbackEndpoint(factory.Port()) +
                " (start karvel-sim or the debugger, or correct "
                "TargetAdapterFactory.Proxy in trace_client_config.txt)\n");
  EXPECT_TRUE(result.out.empty());
}

TEST(ToolsCliProcess, AConfigurationWithoutTheFactoryExitsThree) {
  ScratchDir dir;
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
  void SetUp() override {
    const int factoryPort = KarvelTest::PickFreePort();
    const int brokerPort = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          SampleConfig(factoryPort, brokerPort));
    sim = std::make_unique<KarvelTest::SimProcess>(
        dir.Path(),
        std::vector<std::string>{"--cpu", "label=CORE_A", "--no-events"});
    ASSERT_TRUE(sim->Ready());
  }

  ScratchDir dir;
  std::unique_ptr<KarvelTest::SimProcess> sim;
};

TEST_F(ToolsCliAgainstSim, UnknownLabelExitsFive) {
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
  EXPECT_EQ(Karvel(dir, {"--cpu", "CORE_A", "pause"}).status, 0);
}

TEST_F(ToolsCliAgainstSim, ARefusedLookupExitsSixAndSaysTheTargetRefused) {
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

  void Expect(const std::vector<std::string> &line, const std::string &output) {
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 0) << Describe(line, result);
    EXPECT_EQ(result.out, output) << Describe(line, result);
  }

  ScratchDir dir;
  std::unique_ptr<KarvelTest::EventsProcess> events;
  std::unique_ptr<KarvelTest::SimProcess> sim;
};

TEST_F(ToolsCliSession, InfoShowsEveryFieldOfEachCpu) {
  Expect({"info"}, "label:            CPU_1\n"
                   "processor id:     0x00021c80 (high 0, middle 0x087, "
                   "low 16)\n"
                   "processor type:   8716\n"
                   "target type:      8716\n"
                   "silicon revision: 1\n"
                   "simulator:        yes\n");
  Expect({"--cpu", "CPU_2", "info"},
         "label:            CPU_2\n"
         "processor id:     0x01425c80 (high 5, middle 0x097, low 16)\n"
         "processor type:   9716\n"
         "target type:      9716\n"
         "silicon revision: 3\n"
         "simulator:        no\n");
}

TEST_F(ToolsCliSession, MemoryWrittenIsReadBackByUnitsAndPages) {
  // CPU_1: two-byte units, two to a word, the lower address in the low half.
  Expect({"write", "0x100", "0xdeadbeef", "0x12345678"},
         "wrote 2 word(s), 4 unit(s), at 0x00000100 page 0\n");
  Expect({"read", "0x100", "4"}, "0x00000100: deadbeef 12345678\n");
  Expect({"read", "0x101", "2"}, "0x00000101: 5678dead\n");
  Expect({"read", "0xfe", "10"}, "0x000000fe: 00000000 deadbeef 12345678 "
                                 "00000000\n0x00000106: 00000000\n");
  Expect({"write", "0x100", "0xcafef00d", "--page", "2"},
         "wrote 1 word(s), 2 unit(s), at 0x00000100 page 2\n");
  Expect({"read", "0x100", "2", "--page", "2"}, "0x00000100: cafef00d\n");
  Expect({"read", "0x100", "2"}, "0x00000100: deadbeef\n");

  // CPU_2: four-byte units, one to a word; its memory is its own.
  Expect({"--cpu", "CPU_2", "write", "0x10", "1", "2", "3", "4", "-1"},
         "wrote 5 word(s), 5 unit(s), at 0x00000010 page 0\n");
  Expect({"--cpu", "CPU_2", "read", "0x10", "5"},
         "0x00000010: 00000001 00000002 00000003 00000004\n"
         "0x00000014: ffffffff\n");
  Expect({"--cpu", "CPU_2", "read", "0x100", "1"}, "0x00000100: 00000000\n");
}

TEST_F(ToolsCliSession, RegistersRunControlLoadAndMapRaiseEvents) {
  Expect({"reg", "PC", "0x1000"}, "PC = 0x00001000 (4096)\n");
  Expect({"reg", "PC"}, "PC = 0x00001000 (4096)\n");
  Expect({"--cpu", "CPU_2", "reg", "R15", "0xffffffff"},
         "R15 = 0xffffffff (-1)\n");
  Expect({"pause"}, "CPU_1: paused\n");
  Expect({"resume"}, "CPU_1: resumed\n");
  Expect({"--cpu", "CPU_2", "pause"}, "CPU_2: paused\n");
  KarvelTest::WriteFile(dir.File("prog.out"), "program image");
  // Relative here, absolute for the simulator, which runs elsewhere.
  Expect({"load", "prog.out"},
         "CPU_1: load of " + dir.File("prog.out") + " requested\n");
  Expect({"map", "0x1000", "0x2000"},
         "CPU_1: memory map changed (0x00001000, 0x00002000)\n");

  for (const std::string &event : std::vector<std::string>{
           "OnChangedPC CPU_1", "OnTargetHalt CPU_1", "OnTargetPreRun CPU_1",
           "OnTargetRun CPU_1", "OnTargetHalt CPU_2",
           "OnFileDownloadComplete CPU_1 " + dir.File("prog.out")})
    EXPECT_TRUE(events->WaitForLine(" " + event)) << event;

  // Every line starts with the local time.
  const std::regex line(R"(\d\d:\d\d:\d\d\.\d\d\d On[A-Za-z]+ CPU_[12]( .+)?)");
  for (const std::string &text : events->Lines()) {
    if (text.find("karvel-events:") == 0)
      continue;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }

  EXPECT_EQ(sim->Stop(), 0);
  EXPECT_TRUE(sim->WaitForLine("karvel-sim: stopped"));
  EXPECT_EQ(events->Stop(), 0);
  EXPECT_TRUE(events->WaitForErrorLine("karvel-events: stopped"));
}

// A debugger whose CPU fails what it is told to, with the status it is
// told to: every failure branch of karvel, seen through the real library.
class ToolsCliAgainstFailingHost : public ::testing::Test {
protected:
  void Start(const std::vector<std::string> &statuses) {
    const int port = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(ConfigName),
                          KarvelTest::LoopbackConfig(port));
    std::vector<std::string> argv = {KARVEL_FAILING_HOST, "CPU_F"};
    argv.insert(argv.end(), statuses.begin(), statuses.end());
    host = std::make_unique<ChildProcess>(argv, dir.Path());
    ASSERT_TRUE(host->WaitForLine("failing host: ready"));
  }

  ScratchDir dir;
  std::unique_ptr<ChildProcess> host;
};

struct RefusalCase {
  std::vector<std::string> command;
  const char *message;
};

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
  Start({"regwrite=1", "pause=2", "resume=3", "map=4", "write=5", "read=6"});
  const RefusalCase cases[] = {
      // The register reads back fine; the write's own status decides.
      {{"reg", "PC", "0x10"}, "write of register PC failed (status 1)"},
      {{"pause"}, "pause failed (status 2)"},
      {{"resume"}, "resume failed (status 3)"},
      {{"map", "1", "2"}, "memory map change failed (status 4)"},
      {{"write", "0x100", "7"},
       "write of 2 units at 0x00000100 failed (status 5)"},
      {{"read", "0x10", "4"},
       "read of 4 units at 0x00000010 failed (status 6)"},
  };
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
  // What the host does not fail still succeeds.
  const ProgramResult read = Karvel(dir, {"--cpu", "CPU_F", "reg", "PC"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "PC = 0x00000000 (0)\n");
}

TEST_F(ToolsCliAgainstFailingHost, NegativeStatusesFailEachOperation) {
  Start({"regwrite=-9", "pause=-1", "resume=-3", "map=-4", "write=-5"});
  const RefusalCase cases[] = {
      {{"reg", "R1", "-1"}, "write of register R1 failed (status -9)"},
      // -1 is also what the library answers when the link fails; the
      // debugger still answers, so the target refused.
      {{"pause"}, "pause failed (status -1)"},
      {{"resume"}, "resume failed (status -3)"},
      {{"map", "0x10", "0x20"}, "memory map change failed (status -4)"},
      {{"write", "0", "1", "2"},
       "write of 4 units at 0x00000000 failed (status -5)"},
  };
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
}

// A debugger that refuses a large range with -1, whatever its size in
// calls, refused the range: no message limit to blame.
TEST_F(ToolsCliAgainstFailingHost, ALargeRangeRefusedInAnySizeIsTheTargets) {
  Start({"write=-1"});
  KarvelTest::WriteFile(dir.File("in.bin"), std::string(256 * 1024, 'r'));
  const RefusalCase cases[] = {
      {{"restore", "in.bin", "0x40"},
       "write of 131072 units at 0x00000040 failed (status -1)"}};
  ExpectRefusals(dir, std::begin(cases), std::end(cases));
}

// Memory, raw: written from a file, read back into one, in calls that each
// fit the default message limit.
TEST_F(ToolsCliAgainstSim, TwoMiBRestoredAndDumpedRoundTrip) {
  std::string image(2u << 20, '\0');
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
  EXPECT_TRUE(restore.err.empty()) << restore.err;
  const ProgramResult dump =
      Karvel(dir, {"--cpu", "CORE_A", "dump", "0x1000", "0x100000", "out.bin"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "dumped 1048576 unit(s), 2097152 byte(s), from "
                      "0x00001000 page 0 to out.bin\n");
  EXPECT_TRUE(dump.err.empty()) << dump.err;
  EXPECT_TRUE(KarvelTest::ReadFile(dir.File("out.bin")) == image);

  // A read of the same length is split the same way; its words are the
  // file's, two units each, the lower address in the low half.
  const ProgramResult read =
      Karvel(dir, {"--cpu", "CORE_A", "--json", "read", "0x1000", "1048576"});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::size_t open = read.out.find("\"words\":[");
  ASSERT_NE(open, std::string::npos) << read.out.substr(0, 200);
  std::istringstream words(read.out.substr(open + 9));
  for (std::size_t i = 0; i < image.size(); i += 4) {
    std::uint32_t expected = 0;
    for (int b = 3; b >= 0; --b)
      expected = expected << 8 | static_cast<unsigned char>(image[i + b]);
    std::uint32_t word = 0;
    char separator = 0;
    ASSERT_TRUE(words >> word) << i;
    ASSERT_EQ(word, expected) << i;
    words >> separator;
    ASSERT_EQ(separator, i + 4 < image.size() ? ',' : ']') << i;
  }
}

TEST_F(ToolsCliAgainstSim, RawFilesHoldWholeUnitsInAddressOrder) {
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
  const ProgramResult unwritable = Karvel(
      dir, {"--cpu", "CORE_A", "dump", "0", "2", dir.File("no/such/dir")});
  EXPECT_EQ(unwritable.status, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot write "), std::string::npos)
      << unwritable.err;

  ASSERT_EQ(Karvel(dir, {"--cpu", "CORE_A", "write", "0x20", "0x44332211",
                         "0x88776655"})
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
  const ProgramResult dump =
      Karvel(dir, {"--cpu", "CORE_A", "dump", "0", "0x300000", "big.bin"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(KarvelTest::ReadFile(dir.File("big.bin")).size(), 6u << 20);
}

TEST_F(ToolsCliAgainstSim, JsonAnswersInfoReadAndReg) {
  ASSERT_EQ(Karvel(dir, {"--cpu", "CORE_A", "write", "0x10", "0xdeadbeef", "7"})
                .status,
            0);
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
    std::vector<std::string> line = {"--cpu", "CORE_A"};
    line.insert(line.end(), c.first.begin(), c.first.end());
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 0) << Describe(line, result);
    EXPECT_EQ(result.out, c.second) << Describe(line, result);
  }
}

const char *const ShellScript = R"(--cpu CORE_A info
  # a comment, and a blank line, answer nothing: it's skipped

--cpu CORE_A write 0x100 0x11112222 0x33334444 0x55556666 0x77778888 9
--cpu CORE_A read 0x100 10
--cpu CORE_A reg NOPE
frobnicate
load 'unterminated
--cpu CORE_A --json reg PC 0x40
--cpu CORE_B pause
--cpu 'CORE_A' pause
)";

const char *const ShellAnswers =
    "label CORE_A, processor id 0x00021c80 (high 0, middle 0x087, low 16), "
    "processor type 8716, target type 8716, silicon revision 1, simulator "
    "yes\n"
    "wrote 5 word(s), 10 unit(s), at 0x00000100 page 0\n"
    "0x00000100: 11112222 33334444 55556666 77778888 00000009\n"
    "error: CORE_A: lookup of register NOPE failed (status -1): the target "
    "refused it\n"
    "error: unknown command 'frobnicate'\n"
    "error: unterminated '\n"
    "{\"register\":\"PC\",\"value\":64,\"signed\":64}\n";

std::size_t Connections(const ProgramResult &result) {
  const std::string mark = "established tcp connection";
  std::size_t count = 0;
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
  const std::size_t oneCommand =
      Connections(Karvel(dir, {"--cpu", "CORE_A", "info"}));
  ASSERT_GT(oneCommand, 0u);
  const ProgramResult fromFile = Karvel(dir, {"shell", "script.txt"});
  const ProgramResult fromStdin = KarvelTest::RunProgram(
      {"/bin/sh", "-c", KarvelTest::ToolPath("karvel") + " shell <script.txt"},
      dir.Path());
  for (const ProgramResult *result : {&fromFile, &fromStdin}) {
    // The first failure decides the status; the shell goes on after it.
    EXPECT_EQ(result->status, 6) << result->err;
    EXPECT_EQ(result->out.substr(0, std::string(ShellAnswers).size()),
              ShellAnswers);
    const std::string tail = result->out.substr(
        std::min(result->out.size(), std::string(ShellAnswers).size()));
    EXPECT_NE(tail.find("error: no CPU labelled 'CORE_B' at "),
              std::string::npos)
        << tail;
    EXPECT_TRUE(tail.size() > 17 &&
                tail.compare(tail.size() - 15, 15, "CORE_A: paused\n") == 0)
        << tail;
    // Nine commands over what one command opens: no reconnection.
    EXPECT_EQ(Connections(*result), oneCommand) << result->err;
  }
  EXPECT_EQ(Karvel(dir, {"shell", "none.txt"}).status, 1);
}

// The debugger's limit is smaller than this tool's: karvel says which key to
// raise, and splits its transfers to fit once its own limit is lowered.
TEST(ToolsCliMessageLimit, ATransferTheDebuggerCannotTakeNamesTheKey) {
  ScratchDir debugger;
  ScratchDir tool;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(debugger.File(ConfigName),
                        KarvelTest::LoopbackConfig(port) +
                            "Ice.MessageSizeMax=64\n");
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   debugger.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  KarvelTest::WriteFile(tool.File("in.bin"), std::string(256 * 1024, 'k'));
  KarvelTest::WriteFile(tool.File(ConfigName),
                        KarvelTest::LoopbackConfig(port));
  const std::vector<std::string> line = {"restore", "in.bin", "0"};
  const ProgramResult refused = Karvel(tool, line);
  EXPECT_EQ(refused.status, 7) << Describe(line, refused);
  EXPECT_NE(refused.err.find("karvel: CPU_1: write of 131072 units at "
                             "0x00000000 failed (status -1): 262144 bytes in "
                             "one message is more than the debugger's "
                             "Ice.MessageSizeMax admits (smaller parts go "
                             "through); raise Ice.MessageSizeMax"),
            std::string::npos)
      << refused.err;

  KarvelTest::WriteFile(tool.File(ConfigName),
                        KarvelTest::LoopbackConfig(port) +
                            "Ice.MessageSizeMax=64\n");
  const ProgramResult split = Karvel(tool, line);
  EXPECT_EQ(split.status, 0) << Describe(line, split);
  const ProgramResult dump = Karvel(tool, {"dump", "0", "131072", "out.bin"});
  EXPECT_EQ(dump.status, 0) << Describe(line, dump);
  EXPECT_TRUE(KarvelTest::ReadFile(tool.File("out.bin")) ==
              std::string(256 * 1024, 'k'));
  EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
