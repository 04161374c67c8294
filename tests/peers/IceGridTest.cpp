// SPDX-License-Identifier: MIT
// A lab served by an IceGrid registry: two simulated debuggers register their
// factory adapters under adapter ids, and trace tools reach each one through
// an indirect proxy. Only the shipped sample configurations change hands;
// the library is the same.
#include "PeerSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

constexpr const char *ConfigName = "trace_client_config.txt";

class PeerIceGrid : public ::testing::Test {
protected:
  void SetUp() override {
    registryProgram = KarvelPeer::IceGridRegistryPath();
    if (registryProgram.empty())
      GTEST_SKIP() << "icegridregistry is not installed (Debian zeroc-icegrid)";
  }

  // A sample with the registry moved to this test's port and, for another
  // debugger, another adapter id.
  std::string Sample(const std::string &name,
                     const std::string &adapterId = "DebuggerA") const {
    std::vector<std::pair<std::string, std::string>> edits = {
        {"-p 4061", "-p " + std::to_string(registryPort)}};
    if (adapterId != "DebuggerA")
      edits.push_back({"DebuggerA", adapterId});
    return KarvelPeer::SampleConfig("icegrid/" + name, edits);
  }

  ProgramResult Karvel(const ScratchDir &dir,
                       const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return KarvelTest::RunProgram(argv, dir.Path());
  }

  std::string registryProgram;
  const int registryPort = KarvelTest::PickFreePort();
};

TEST_F(PeerIceGrid, TraceToolsReachEachDebuggerByItsAdapterId) {
  ScratchDir registryDir;
  KarvelTest::WriteFile(registryDir.File("registry.txt"),
                        Sample("registry.txt") + "Ice.PrintAdapterReady=1\n");
  std::filesystem::create_directory(registryDir.File("registry-db"));
  ChildProcess registry({registryProgram, "--Ice.Config=registry.txt"},
                        registryDir.Path());
  ASSERT_TRUE(registry.WaitForLine("IceGrid.Registry.Client ready"));

  // Two debuggers with the same CPU label, told apart only by adapter id.
  struct Debugger {
    const char *adapterId;
    const char *revision;
    ScratchDir debuggerDir;
    ScratchDir toolDir;
  };
  Debugger debuggers[] = {{"DebuggerA", "11", {}, {}},
                          {"DebuggerB", "22", {}, {}}};
  std::vector<std::unique_ptr<KarvelTest::SimProcess>> sims;
  for (Debugger &debugger : debuggers) {
    KarvelTest::WriteFile(debugger.debuggerDir.File(ConfigName),
                          Sample("debugger.txt", debugger.adapterId));
    KarvelTest::WriteFile(debugger.toolDir.File(ConfigName),
                          Sample("trace-tool.txt", debugger.adapterId));
    sims.push_back(std::make_unique<KarvelTest::SimProcess>(
        debugger.debuggerDir.Path(),
        std::vector<std::string>{"--no-events", "--cpu",
                                 std::string("label=CPU_1,rev=") +
                                     debugger.revision}));
    ASSERT_TRUE(sims.back()->Ready()) << debugger.adapterId;
  }

  for (Debugger &debugger : debuggers) {
    SCOPED_TRACE(debugger.adapterId);
    const ProgramResult info = Karvel(debugger.toolDir, {"info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(std::string("silicon revision: ") +
                            debugger.revision + "\n"),
              std::string::npos)
        << info.out;
  }
  // A write through one debugger's proxies stays in that debugger.
  EXPECT_EQ(Karvel(debuggers[0].toolDir, {"write", "0x10", "0xCAFE"}).status,
            0);
  EXPECT_EQ(Karvel(debuggers[0].toolDir, {"read", "0x10", "1"}).out,
            "0x00000010: 0000cafe\n");
  EXPECT_EQ(Karvel(debuggers[1].toolDir, {"read", "0x10", "1"}).out,
            "0x00000010: 00000000\n");

  // An adapter id nobody registered cannot be reached.
  ScratchDir strayTool;
  KarvelTest::WriteFile(strayTool.File(ConfigName),
                        Sample("trace-tool.txt", "DebuggerZ"));
  EXPECT_EQ(Karvel(strayTool, {"info"}).status, 4);

  for (auto &sim : sims)
    EXPECT_EQ(sim->Stop(), 0);
  EXPECT_EQ(registry.Stop(), 0);
}

// What a lab user is told when the registry is the missing piece, and when
// a tool dials a grid debugger's factory without going through it.
TEST_F(PeerIceGrid, ToolsAndDebuggersNameTheRegistryThatDoesNotAnswer) {
  const std::string locator =
      "KarvelGrid/Locator:tcp -h 127.0.0.1 -p " + std::to_string(registryPort);
  // Registry down: a trace tool names its locator, not the debugger.
  ScratchDir toolDir;
  KarvelTest::WriteFile(toolDir.File(ConfigName), Sample("trace-tool.txt"));
  const ProgramResult lost = Karvel(toolDir, {"info"});
  EXPECT_EQ(lost.status, 4);
  EXPECT_NE(lost.err.find("the IceGrid registry does not answer at its "
                          "locator " +
                          locator + ": nothing is listening"),
            std::string::npos)
      << lost.err;
  // A debugger started before its registry says so, and stops.
  ScratchDir debuggerDir;
  const int factoryPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(
      debuggerDir.File(ConfigName),
      KarvelPeer::SampleConfig(
          "icegrid/debugger.txt",
          {{"-p 4061", "-p " + std::to_string(registryPort)},
           {"Endpoints=tcp -h 127.0.0.1",
            "Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(factoryPort)}}));
  const ProgramResult early =
      KarvelTest::RunProgram({KarvelTest::ToolPath("karvel-sim"), "--no-events",
                              "--cpu", "label=CPU_1"},
                             debuggerDir.Path());
  EXPECT_EQ(early.status, 4) << early.out << early.err;
  EXPECT_NE((early.out + early.err)
                .find("the IceGrid registry does not answer at its locator " +
                      locator),
            std::string::npos)
      << early.out << early.err;

  // With the registry up, a tool that dials the factory's own endpoint
  // finds the factory, but CPUs that only the registry resolves.
  ScratchDir registryDir;
  KarvelTest::WriteFile(registryDir.File("registry.txt"),
                        Sample("registry.txt") + "Ice.PrintAdapterReady=1\n");
  std::filesystem::create_directory(registryDir.File("registry-db"));
  ChildProcess registry({registryProgram, "--Ice.Config=registry.txt"},
                        registryDir.Path());
  ASSERT_TRUE(registry.WaitForLine("IceGrid.Registry.Client ready"));
  KarvelTest::SimProcess sim(debuggerDir.Path(),
                             {"--no-events", "--cpu", "label=CPU_1"});
  ASSERT_TRUE(sim.Ready());
  ScratchDir direct;
  const ProgramResult dialled =
      Karvel(direct,
             {"--connect", "127.0.0.1:" + std::to_string(factoryPort), "info"});
  EXPECT_EQ(dialled.status, 4);
  EXPECT_NE(dialled.err.find("registered CPU_1 with an IceGrid registry "
                             "(adapter id DebuggerA)"),
            std::string::npos)
      << dialled.err;
  EXPECT_NE(dialled.err.find("set Ice.Default.Locator"), std::string::npos)
      << dialled.err;
  EXPECT_EQ(Karvel(toolDir, {"info"}).status, 0);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(registry.Stop(), 0);
}

} // namespace
