// SPDX-License-Identifier: MIT
// The installed Python example, a trace tool that knows only Ice for Python
// and the installed Slice files, against the installed karvel-sim: memory in
// three unit sizes, registers, run control and the events these raise, with
// the library's own client reading what Python wrote.
#include "PackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KarvelPackage::InstalledPrefix;
using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

std::string Describe(const std::vector<std::string> &argv,
                     const ProgramResult &result) {
  return ::testing::PrintToString(argv) + " -> " +
         std::to_string(result.status) + "\nstdout: " + result.out +
         "\nstderr: " + result.err;
}

class ToolsPythonExample : public ::testing::Test {
protected:
  void SetUp() override {
    if (*KARVEL_PYTHON_MISSING)
      GTEST_SKIP() << KARVEL_PYTHON_MISSING;
    ASSERT_EQ(prefix.Failure(), "");
    KarvelPackage::TwoFreePorts(factoryPort, brokerPort);
    KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                          prefix.SampleConfig(factoryPort, brokerPort));
  }

  std::vector<std::string> Tool(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {
        KARVEL_PYTHON,
        prefix.Path("share/karvel/examples/python/trace_tool.py")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  ProgramResult Run(const std::vector<std::string> &argv) {
    return KarvelTest::RunProgram(argv, dir.Path());
  }

  // Runs the example and expects it to succeed with `expected` in its output.
  void Expect(const std::vector<std::string> &arguments,
              const std::string &expected) {
    const std::vector<std::string> argv = Tool(arguments);
    const ProgramResult result = Run(argv);
    EXPECT_EQ(result.status, 0) << Describe(argv, result);
    EXPECT_NE(result.out.find(expected), std::string::npos)
        << expected << "\n"
        << Describe(argv, result);
  }

  InstalledPrefix prefix;
  ScratchDir dir;
  int factoryPort = 0;
  int brokerPort = 0;
};

TEST_F(ToolsPythonExample, DrivesTheSimulatorAndReceivesItsEvents) {
  // The example serves the broker before the debugger looks it up.
  ChildProcess events(Tool({"events"}), dir.Path());
  ASSERT_TRUE(events.WaitForLine("trace_tool: listening on"));
  ChildProcess sim({prefix.Path("bin/karvel-sim"), "--cpu",
                    "label=CPU_1,type=8716,proctype=8716", "--cpu",
                    "label=BYTES,type=1200,proctype=1200", "--cpu",
                    "label=WORDS,type=9316,proctype=9316"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  for (const char *line : {"OnPreConnect CPU_1", "OnConnect CPU_1",
                           "OnConnect BYTES", "OnConnect WORDS"})
    EXPECT_TRUE(events.WaitForLine(line)) << line;

  Expect({"info"}, "label CPU_1\n");
  Expect({"--cpu", "WORDS", "info"}, "target type 9316\n");

  // Lengths count units: 2, 1 or 4 bytes each, the lowest address in the
  // lowest bits of a word; a length that ends inside a word reads only its
  // units of that word.
  struct Case {
    const char *cpu;
    const char *length;
    const char *read;
  };
  const Case cases[] = {
      {"CPU_1", "4", "0x00000100: deadbeef fffffffe\n"},
      {"CPU_1", "3", "0x00000100: deadbeef 0000fffe\n"},
      {"BYTES", "8", "0x00000100: deadbeef fffffffe\n"},
      {"BYTES", "5", "0x00000100: deadbeef 000000fe\n"},
      {"WORDS", "2", "0x00000100: deadbeef fffffffe\n"},
      {"WORDS", "1", "0x00000100: deadbeef\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cpu) + " length " + c.length);
    // Words are signed 32-bit on the wire; both spellings mean the same.
    Expect({"--cpu", c.cpu, "write", "0x100", "0xdeadbeef", "-2"},
           "wrote 2 word(s)");
    Expect({"--cpu", c.cpu, "read", "0x100", c.length}, c.read);
  }

  // The library's own client reads what Python wrote, and the reverse.
  const std::vector<std::string> karvelRead = {
      prefix.Path("bin/karvel"), "--cpu", "BYTES", "read", "0x100", "8"};
  const ProgramResult read = Run(karvelRead);
  EXPECT_EQ(read.status, 0) << Describe(karvelRead, read);
  EXPECT_NE(read.out.find("deadbeef fffffffe"), std::string::npos)
      << Describe(karvelRead, read);
  const std::vector<std::string> karvelWrite = {prefix.Path("bin/karvel"),
                                                "--cpu",
                                                "WORDS",
                                                "write",
                                                "0x200",
                                                "0x12345678"};
  const ProgramResult written = Run(karvelWrite);
  EXPECT_EQ(written.status, 0) << Describe(karvelWrite, written);
  Expect({"--cpu", "WORDS", "read", "0x200", "1"}, "0x00000200: 12345678\n");

  Expect({"reg", "PC", "0x1000"}, "PC = 0x00001000\n");
  Expect({"reg", "R3", "-1"}, "R3 = 0xffffffff\n");
  Expect({"pause"}, "paused");
  Expect({"resume"}, "resumed");
  for (const char *line : {"OnChangedPC CPU_1", "OnTargetHalt CPU_1",
                           "OnTargetPreRun CPU_1", "OnTargetRun CPU_1"})
    EXPECT_TRUE(events.WaitForLine(line)) << line;

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(events.WaitForLine("OnDisconnect CPU_1"));
  EXPECT_EQ(events.Stop(), 0);

  // Nothing listens at the factory's endpoint any more.
  const std::vector<std::string> gone = Tool({"info"});
  const ProgramResult refused = Run(gone);
  EXPECT_EQ(refused.status, 4) << Describe(gone, refused);
  EXPECT_NE(refused.err.find("cannot reach the debugger"), std::string::npos)
      << Describe(gone, refused);
}

// A label no CPU has gives a null proxy, not an exception; the example says
// so and exits with its own status.
TEST_F(ToolsPythonExample, UnknownLabelIsNamed) {
  ChildProcess sim({prefix.Path("bin/karvel-sim"), "--no-events"}, dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  const std::vector<std::string> argv = Tool({"--cpu", "NOPE", "info"});
  const ProgramResult result = Run(argv);
  EXPECT_EQ(result.status, 5) << Describe(argv, result);
  EXPECT_NE(result.err.find("no CPU has the label NOPE"), std::string::npos)
      << Describe(argv, result);
  EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
