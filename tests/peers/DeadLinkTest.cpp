// SPDX-License-Identifier: MIT
// A link that dies under a running trace tool: the test runs itself again
// inside a network namespace of its own (unshare -rn), where a simulated
// debugger and karvel dump talk over the namespace's loopback, and an
// nftables rule then drops every packet. The tool must say that the
// connection was lost, without first trying the failed call again in
// smaller calls or alone, and keep what it read under a name that says so.
#include "PeerSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

constexpr const char *ConfigName = "trace_client_config.txt";
constexpr const char *InsideVariable = "KARVEL_TEST_IN_NETNS";

bool Inside() { return std::getenv(InsideVariable) != nullptr; }

// Runs the current test again in a new user and network namespace with its
// loopback up; its output joins this test's. A machine that cannot make
// such a namespace (no unshare, no nft, user namespaces disabled) skips.
void RunInNamespace() {
  const std::string nft = KarvelPeer::NftPath();
  if (nft.empty())
    GTEST_SKIP() << "nft is not installed (Debian nftables)";
  const ProgramResult probe =
      KarvelTest::RunProgram({"/usr/bin/unshare", "-rn", "/bin/sh", "-c",
                              "ip link set lo up && " + nft + " list ruleset"},
                             ".");
  if (probe.status != 0)
    GTEST_SKIP() << "cannot make a network namespace here: " << probe.err;
  const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") +
                             test->test_suite_name() + "." + test->name();
  const ProgramResult inside = KarvelTest::RunProgram(
      {"/usr/bin/unshare", "-rn", "/bin/sh", "-c",
       "ip link set lo up && exec \"$0\" \"$1\"",
       std::filesystem::read_symlink("/proc/self/exe").string(), filter},
      ".", {std::string(InsideVariable) + "=1"});
  // The inner run names its own failures.
  std::cout << inside.out;
  EXPECT_EQ(inside.status, 0) << inside.err;
}

// From now on the namespace's loopback carries nothing.
void DropEveryPacket() {
  const ProgramResult dropped = KarvelTest::RunProgram(
      {KarvelPeer::NftPath(), "add table inet karvel_test; add chain inet "
                              "karvel_test input { type filter hook input "
                              "priority 0; policy drop; }"},
      ".");
  ASSERT_EQ(dropped.status, 0) << dropped.err;
}

// Waits (bounded) until `file` holds something.
bool WaitForBytes(const std::string &file) {
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ignored;
  while (std::chrono::steady_clock::now() < limit) {
    if (std::filesystem::file_size(file, ignored) > 0 && !ignored)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct DeadLinkCase {
  const char *name;
  bool toolHasFile; // the sample, or only --connect
};

void PrintTo(const DeadLinkCase &param, std::ostream *out) {
  *out << param.name;
}

class PeerDeadLink : public ::testing::TestWithParam<DeadLinkCase> {};

TEST_P(PeerDeadLink, DumpSaysTheConnectionWasLostAndKeepsItsPart) {
  if (!Inside())
    return RunInNamespace();
  const DeadLinkCase &param = GetParam();
  const int factoryPort = KarvelTest::PickFreePort();
  const std::string sample = KarvelPeer::SampleConfig(
      "trace_client_config.txt",
      {{"-p 10000", "-p " + std::to_string(factoryPort)}});

  ScratchDir debuggerDir;
  KarvelTest::WriteFile(debuggerDir.File(ConfigName), sample);
  KarvelTest::SimProcess sim(debuggerDir.Path(),
                             {"--no-events", "--cpu", "label=CPU_1"});
  ASSERT_TRUE(sim.Ready());

  ScratchDir toolDir;
  std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
  if (param.toolHasFile)
    KarvelTest::WriteFile(toolDir.File(ConfigName), sample);
  else
    argv.insert(argv.end(),
                {"--connect", "127.0.0.1:" + std::to_string(factoryPort)});
  // Far more than goes through before the drop.
  argv.insert(argv.end(), {"dump", "0", "0x40000000", "mem.bin"});
  KarvelTest::ChildOptions options;
  options.errorPipe = true;
  ChildProcess dump(argv, toolDir.Path(), {}, options);
  const std::string partial = toolDir.File("mem.bin.partial");
  ASSERT_TRUE(WaitForBytes(partial));

  DropEveryPacket();
  const auto dropped = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(dump.ReadErrorLine(error, std::chrono::seconds(180)));
  std::string more;
  while (dump.ReadErrorLine(more, std::chrono::seconds(10)))
    error += "\n" + more;
  const int status = dump.WaitForEnd(std::chrono::seconds(30));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - dropped)
                           .count();
  std::cout << param.name << ": reported " << seconds
            << " s after the drop: " << error << "\n";

  EXPECT_EQ(status, 4) << error;
  // One line: what was lost and where the part went; no retry was tried.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_NE(error.find("the connection to tcp -h 127.0.0.1 -p " +
                       std::to_string(factoryPort) + " was lost "),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("smaller calls"), std::string::npos) << error;
  ASSERT_TRUE(KarvelTest::FileExists(partial));
  const std::string kept = "the " +
                           std::to_string(std::filesystem::file_size(partial)) +
                           " byte(s) read before are in mem.bin.partial";
  EXPECT_NE(error.find(kept), std::string::npos) << error;
  EXPECT_FALSE(KarvelTest::FileExists(toolDir.File("mem.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, PeerDeadLink,
    ::testing::Values(DeadLinkCase{"sample", true},
                      DeadLinkCase{"connect_only", false}),
    [](const ::testing::TestParamInfo<DeadLinkCase> &info) {
      return std::string(info.param.name);
    });

} // namespace
