// karvel run as a program: its exit codes and messages, and a whole session
// against karvel-sim with karvel-events watching, each in its own process.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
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
  for (const char *text :
       {"Usage: karvel [--cpu LABEL] COMMAND", "info", "read ADDR LEN",
        "write ADDR WORD...", "reg NAME [VALUE]", "pause", "resume",
        "load FILE", "map FIRST SECOND", "--page P", "0x-hex",
        "trace_client_config.txt", "2  bad command line", "3  no trace",
        "4  the debugger's server", "5  the server has no CPU",
        "6  the operation failed"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

// Checked before the library is ever called: it would leave its Logs
// directory behind.
TEST(ToolsCliProcess, BadCommandLinesExitTwoWithoutTouchingTheLibrary) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate"},
      {"read", "0xzz", "4"},
      {"write", "0x100"},
      {"--page", "1", "pause"}};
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
  EXPECT_NE(result.err.find(ConfigName), std::string::npos) << result.err;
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
  EXPECT_NE(result.err.find("cannot reach"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty());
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
  for (const std::vector<std::string> &line :
       {std::vector<std::string>{"info"},
        std::vector<std::string>{"--cpu", "CORE_B", "pause"}}) {
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 5) << Describe(line, result);
    EXPECT_NE(result.err.find("no CPU labelled"), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  EXPECT_EQ(Karvel(dir, {"--cpu", "CORE_A", "pause"}).status, 0);
}

struct FailureCase {
  std::vector<std::string> arguments;
  const char *message;
};

TEST_F(ToolsCliAgainstSim, FailedOperationsExitSix) {
  const FailureCase cases[] = {
      {{"reg", "NOPE"}, "lookup of register NOPE failed"},
      {{"reg", "NOPE", "5"}, "lookup of register NOPE failed"},
      {{"read", "0x10", "-1"}, "read of -1 units at 0x00000010 failed"},
      {{"read", "0x10", "-1", "--page", "7"}, "read of -1 units"},
  };
  for (const FailureCase &c : cases) {
    std::vector<std::string> line = {"--cpu", "CORE_A"};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = Karvel(dir, line);
    EXPECT_EQ(result.status, 6) << Describe(line, result);
    EXPECT_NE(result.err.find(std::string("karvel: CORE_A: ") + c.message),
              std::string::npos)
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
    events = std::make_unique<ChildProcess>(
        std::vector<std::string>{KarvelTest::ToolPath("karvel-events")},
        dir.Path());
    ASSERT_TRUE(events->WaitForLine("karvel-events: listening on"));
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
  std::unique_ptr<ChildProcess> events;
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
  EXPECT_TRUE(events->WaitForLine("karvel-events: stopped"));
}

} // namespace
