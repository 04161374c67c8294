// SPDX-License-Identifier: MIT
// What the four tools share: --version, one table of exit codes, and
// failures that name their cause. Also what karvel-sim preloads, seen
// through karvel, and karvel's progress bar on a real terminal.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

// Every program here runs in the folder of its test's ScratchDir, so this relative name is the
// file the tools find there, and it also serves as the argument of --config. The messages expected
// below spell the name out, so a change here has to be made in them too.
constexpr const char *ConfigName = "trace_client_config.txt";
const char *const Tools[] = {"karvel", "karvel-events", "karvel-sim",
                             "karvel-gdbserver"};

// For runs that end by themselves: it returns the exit status with both output streams. A
// karvel-sim that has to keep serving is started as a ChildProcess instead.
ProgramResult RunTool(const ScratchDir &dir, const std::string &tool,
                      const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {KarvelTest::ToolPath(tool)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return KarvelTest::RunProgram(argv, dir.Path());
}

TEST(ToolsTogether, EveryToolHasTheProjectVersionAndTheSameExitTable) {
  ScratchDir dir;
  std::string table;
  for (const char *tool : Tools) {
    const ProgramResult version = RunTool(dir, tool, {"--version"});
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.out, std::string(tool) + " " + KARVEL_VERSION + "\n");
    const ProgramResult help = RunTool(dir, tool, {"--help"});
    EXPECT_EQ(help.status, 0) << tool;
    // Equal positions mean that the first "Usage: " in the help is followed by this tool's own
    // name; another tool's usage line ahead of it would give a smaller position and fail.
    EXPECT_EQ(help.out.find(std::string("Usage: ") + tool + " [OPTIONS]"),
              help.out.find("Usage: "))
        << help.out;
    // The table is compared from this heading to the end of the help, so it has to come last: text
    // of one tool's own after it would make the tables differ. The ASSERT below also keeps substr
    // from throwing on npos.
    const std::size_t at = help.out.find("Exit status (the same");
    ASSERT_NE(at, std::string::npos) << tool;
    if (table.empty())
      table = help.out.substr(at);
    EXPECT_EQ(help.out.substr(at), table) << tool;
    // A bad option: status 2, one line of reason, one of where to look.
    const ProgramResult bad = RunTool(dir, tool, {"--frobnicate"});
    EXPECT_EQ(bad.status, 2) << tool;
    EXPECT_EQ(bad.err.find(std::string(tool) + ": "), 0u) << bad.err;
    EXPECT_NE(bad.err.find("Try '" + std::string(tool) + " --help'."),
              std::string::npos)
        << bad.err;
  }
  // Looking in the first tool's table is enough, since the loop compared the others with it.
  for (const char *row : {"0  success", "1  a file", "2  bad command line",
                          "3  no trace_client_config.txt", "4  nothing",
                          "5  no CPU", "6  the target refused",
                          "7  a transfer larger than Ice.MessageSizeMax"})
    EXPECT_NE(table.find(row), std::string::npos) << row;
}

TEST(ToolsTogether, TheSimulatorSaysWhyItCannotPublish) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File(ConfigName), KarvelTest::LoopbackConfig(port));
  ChildProcess first({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                     dir.Path());
  // The second simulator may start only once the first one listens; otherwise either of them could
  // get the port.
  ASSERT_TRUE(first.WaitForLine("karvel-sim: ready"));
  ChildProcess second({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                      dir.Path());
  EXPECT_TRUE(second.WaitForLine(
      "karvel-sim: failed to publish CPU_1: cannot listen on " +
      KarvelTest::LoopbackEndpoint(port) + ": Address already in use"));
  EXPECT_EQ(second.Wait(), 4);
  EXPECT_EQ(first.Stop(), 0);

  // Here the configuration exists but names no endpoint. The status is 3, as for a missing file,
  // not the 4 of a port that is taken.
  ScratchDir keyless;
  KarvelTest::WriteFile(keyless.File(ConfigName), "Ice.Trace.Network=0\n");
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim")}, keyless.Path());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: failed to publish CPU_1: no "
                              "TargetAdapterFactory.Endpoints in "
                              "trace_client_config.txt"));
  EXPECT_EQ(sim.Wait(), 3);
}

TEST(ToolsTogether, SimulatorImagesPreloadEveryCpu) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File(ConfigName), KarvelTest::LoopbackConfig(port));
  KarvelTest::WriteFile(dir.File("boot.bin"),
                        "\x11\x22\x33\x44\x55\x66\x77\x88");
  // The image address counts units of the CPU, not bytes. At 0x40 the eight bytes fill units 0x40
  // to 0x43 of A but only 0x40 and 0x41 of B. Both CPUs get the image although --image comes
  // before either --cpu.
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events",
                    "--image", "boot.bin@0x40", "--cpu", "label=A", "--cpu",
                    "label=B,proctype=9716"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  // A: two-byte units, two to a word; B: one four-byte unit a word.
  const std::pair<std::string, std::string> reads[] = {
      {"A", "0x0000003e: 00000000 44332211 88776655\n"},
      {"B", "0x0000003f: 00000000 44332211 88776655\n"}};
  for (const auto &read : reads) {
    // Each read starts one word below the image, which shows that nothing was loaded too low: two
    // units earlier for A (0x3e), one for B (0x3f). Three words are then 6 units or 3.
    const std::string from = read.first == "A" ? "0x3e" : "0x3f";
    const std::string units = read.first == "A" ? "6" : "3";
    const ProgramResult result =
        RunTool(dir, "karvel", {"--cpu", read.first, "read", from, units});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, read.second) << read.first;
  }
  // The simulators started below use the same folder and so the same port; with this one stopped,
  // a taken port cannot be what ends them.
  EXPECT_EQ(sim.Stop(), 0);

  KarvelTest::WriteFile(dir.File("odd.bin"), "\x01\x02\x03");
  // Without --cpu the simulator has one CPU_1 with two-byte units, so three bytes leave half a
  // unit over. The first text stops at the colon and leaves the system's reason open.
  const std::pair<std::vector<std::string>, std::string> failures[] = {
      {{"--image", "none.bin@0"}, "karvel-sim: cannot read none.bin: "},
      {{"--image", "odd.bin@0"},
       "karvel-sim: cannot preload odd.bin into CPU_1: 3 bytes, not a whole "
       "number of 2-byte units"}};
  for (const auto &failure : failures) {
    std::vector<std::string> argv = {KarvelTest::ToolPath("karvel-sim")};
    argv.insert(argv.end(), failure.first.begin(), failure.first.end());
    ChildProcess failed(argv, dir.Path());
    EXPECT_TRUE(failed.WaitForLine(failure.second)) << failure.second;
    EXPECT_EQ(failed.Wait(), 1) << failure.second;
  }
}

// A FIFO without a writer blocks whoever opens it: every tool refuses one as
// its configuration, found in the folder, named by --config, or beside
// --connect, and exits.
TEST(ToolsTogether, AConfigurationThatIsAFifoIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.File(ConfigName).c_str(), 0600), 0);
  const std::vector<std::string> ways[] = {
      {}, {"--config", ConfigName}, {"--connect", "127.0.0.1:1"}};
  KarvelTest::ChildOptions merged;
  merged.mergeErrors = true;
  for (const char *tool : Tools) {
    for (const std::vector<std::string> &way : ways) {
      std::vector<std::string> argv = {KarvelTest::ToolPath(tool)};
      argv.insert(argv.end(), way.begin(), way.end());
      // karvel is given a command to run; the other tools start without one.
      if (std::string(tool) == "karvel")
        argv.push_back("info");
      const std::string what = argv.back();
      ChildProcess child(argv, dir.Path(), {}, merged);
      EXPECT_TRUE(child.WaitForLine(
          "cannot read trace_client_config.txt: not a plain file"))
          << tool << " " << what;
      // The time limit turns a tool stuck opening the FIFO into a failure instead of a hung test.
      EXPECT_EQ(child.WaitForEnd(std::chrono::seconds(60)), 3)
          << tool << " " << what;
    }
  }
}

// Standard error on a pseudo-terminal, as in an interactive shell: script(1)
// runs the command on one and copies what it shows; standard output is
// dropped.
ProgramResult RunOnTerminal(const ScratchDir &dir, const std::string &command) {
  // The order of the redirections matters: 2>&1 first sends errors to the terminal, then standard
  // output goes to /dev/null; reversed, both would be dropped. With -q script adds no lines of its
  // own, and -e hands on the command's exit status. What the tool wrote to standard error
  // therefore arrives in `out`, not `err`.
  return KarvelTest::RunProgram(
      {"/usr/bin/script", "-qec", command + " 2>&1 >/dev/null", "/dev/null"},
      dir.Path());
}

TEST(ToolsTogether, LongTransfersShowAProgressBarOnATerminalOnly) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File(ConfigName), KarvelTest::LoopbackConfig(port));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  const std::string karvel = KarvelTest::ToolPath("karvel");
  // 0x300000 units of two bytes are 6 MiB, and a call carries at most 1 MiB, so this takes several
  // calls. The 0x4000 units further down are 32 KiB.
  const ProgramResult large =
      RunOnTerminal(dir, karvel + " dump 0 0x300000 big.bin");
  EXPECT_EQ(large.status, 0) << large.out << large.err;
  EXPECT_NE(large.out.find("] 100%  6.0 of 6.0 MiB"), std::string::npos)
      << large.out;
  // A transfer done in one call draws nothing, even on a terminal.
  const ProgramResult small =
      RunOnTerminal(dir, karvel + " dump 0 0x4000 small.bin");
  EXPECT_EQ(small.status, 0) << small.out << small.err;
  EXPECT_EQ(small.out, "");
  EXPECT_EQ(sim.Stop(), 0);
}

// On a terminal the shell prompts, answers help, completes a register name
// with Tab and leaves on quit; script(1) gives it the terminal and types
// what it reads.
TEST(ToolsTogether, TheShellOnATerminalPromptsAndCompletes) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File(ConfigName), KarvelTest::LoopbackConfig(port));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  // The Tab turns "P" into "PC", so the shell runs "reg PC 5" and sets the register; the expected
  // "PC = 0x00000005 (5)" depends on that completion.
  KarvelTest::WriteFile(dir.File("typed.txt"), "help\nreg P\t 5\nquit\n");
  const std::string karvel = KarvelTest::ToolPath("karvel");
  // sh is needed for the input redirection, and the single quotes keep the path and "shell"
  // together as the one command that script runs.
  const ProgramResult shell = KarvelTest::RunProgram(
      {"/bin/sh", "-c",
       "/usr/bin/script -qec '" + karvel + " shell' /dev/null <typed.txt"},
      dir.Path());
  EXPECT_EQ(shell.status, 0) << shell.out << shell.err;
  for (const char *text :
       {"karvel CPU_1> help", "commands: list, info, read, write",
        "PC = 0x00000005 (5)", "karvel CPU_1> quit"})
    EXPECT_NE(shell.out.find(text), std::string::npos) << text << shell.out;
  // A separate karvel process reads the register back, which shows that the value reached the
  // simulator and was not just echoed by the shell. It has to run before the simulator stops.
  const ProgramResult pc =
      KarvelTest::RunProgram({karvel, "reg", "PC"}, dir.Path());
  EXPECT_EQ(pc.out, "PC = 0x00000005 (5)\n") << pc.err;
  EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
