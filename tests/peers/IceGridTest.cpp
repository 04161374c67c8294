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
  // debugger, another adapter id. A trace tool's names that debugger's
  // factory, unless it is to see the whole grid.
  std::string Sample(const std::string &name,
                     const std::string &adapterId = "DebuggerA",
                     bool wholeGrid = false) const {
    std::vector<std::pair<std::string, std::string>> edits = {
        {"-p 4061", "-p " + std::to_string(registryPort)}};
    if (name == "trace-tool.txt" && !wholeGrid)
      edits.push_back(
          {"#TargetAdapterFactory.Proxy=", "TargetAdapterFactory.Proxy="});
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

// A lab whose administrator registered every debugger's factory as a
// well-known object, with the shipped commands: one trace-tool
// configuration lists every CPU of the grid and reaches each by its label,
// from karvel, the Python package and the gdb bridge alike.
TEST_F(PeerIceGrid, EveryCpuOfTheGridIsListedAndFoundByLabel) {
  const std::string admin = KarvelPeer::IceGridAdminPath();
  const std::string openssl = KarvelPeer::OpenSslPath();
  if (admin.empty() || openssl.empty())
    GTEST_SKIP() << "icegridadmin (zeroc-ice-utils) or openssl is missing";
  ScratchDir registryDir;
  KarvelTest::WriteFile(registryDir.File("registry.txt"),
                        KarvelPeer::SampleConfig(
                            "icegrid/registry.txt",
                            {{"-p 4061", "-p " + std::to_string(registryPort)},
                             {"#IceGrid.Registry.AdminCryptPasswords",
                              "IceGrid.Registry.AdminCryptPasswords"}}) +
                            "Ice.PrintAdapterReady=1\n");
  std::filesystem::create_directory(registryDir.File("registry-db"));
  const ProgramResult hash = KarvelTest::RunProgram(
      {openssl, "passwd", "-6", "lab-secret"}, registryDir.Path());
  ASSERT_EQ(hash.status, 0) << hash.err;
  KarvelTest::WriteFile(registryDir.File("admin-passwords"), "lab " + hash.out);
  ChildProcess registry({registryProgram, "--Ice.Config=registry.txt"},
                        registryDir.Path());
  ASSERT_TRUE(registry.WaitForLine("IceGrid.Registry.Client ready"));
  KarvelTest::WriteFile(registryDir.File("admin.txt"),
                        KarvelPeer::SampleConfig(
                            "icegrid/admin.txt",
                            {{"-p 4061", "-p " + std::to_string(registryPort)},
                             {"change-me", "lab-secret"}}));
  KarvelTest::WriteFile(
      registryDir.File("debuggers.icegridadmin"),
      KarvelPeer::SampleConfig("icegrid/debuggers.icegridadmin", {}));
  const ProgramResult registered = KarvelTest::RunProgram(
      {"/bin/sh", "-c",
       "\"$0\" --Ice.Config=admin.txt < debuggers.icegridadmin", admin},
      registryDir.Path());
  ASSERT_EQ(registered.status, 0) << registered.out << registered.err;

  // DebuggerA and DebuggerB both publish CPU_1; only DebuggerB has CPU_7.
  ScratchDir debuggerA;
  ScratchDir debuggerB;
  KarvelTest::WriteFile(debuggerA.File(ConfigName), Sample("debugger.txt"));
  KarvelTest::WriteFile(debuggerB.File(ConfigName),
                        Sample("debugger.txt", "DebuggerB"));
  KarvelTest::SimProcess simA(debuggerA.Path(),
                              {"--no-events", "--cpu", "label=CPU_1,rev=11"});
  auto simB = std::make_unique<KarvelTest::SimProcess>(
      debuggerB.Path(),
      std::vector<std::string>{"--no-events", "--cpu", "label=CPU_1,rev=22",
                               "--cpu", "label=CPU_7,rev=77"});
  ASSERT_TRUE(simA.Ready());
  ASSERT_TRUE(simB->Ready());

  ScratchDir tool;
  KarvelTest::WriteFile(tool.File(ConfigName),
                        Sample("trace-tool.txt", "DebuggerA", true));
  const ProgramResult listed = Karvel(tool, {"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> lines = KarvelPeer::LinesWith(listed.out, "");
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_EQ(lines[0].rfind("DebuggerA/CPU_1  cpu id ", 0), 0u) << listed.out;
  EXPECT_EQ(lines[1].rfind("DebuggerB/CPU_1  cpu id ", 0), 0u) << listed.out;
  EXPECT_EQ(lines[2].rfind("DebuggerB/CPU_7  cpu id ", 0), 0u) << listed.out;
  EXPECT_NE(Karvel(tool, {"--json", "list"})
                .out.find("{\"debugger\":\"DebuggerB\",\"label\":\"CPU_7\""),
            std::string::npos);

  // Each way of naming a CPU reaches the debugger that has it.
  const struct {
    std::vector<std::string> arguments;
    const char *revision;
  } reached[] = {
      {{"--cpu", "CPU_7", "info"}, "77"},
      {{"--cpu", "DebuggerB/CPU_1", "info"}, "22"},
      {{"--cpu", "DebuggerA/CPU_1", "info"}, "11"},
      {{"--debugger", "DebuggerA", "info"}, "11"},
      {{"--debugger", "DebuggerB", "--cpu", "DebuggerB/CPU_7", "info"}, "77"},
  };
  for (const auto &row : reached) {
    SCOPED_TRACE(row.arguments[1]);
    const ProgramResult info = Karvel(tool, row.arguments);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(
        info.out.find(std::string("silicon revision: ") + row.revision + "\n"),
        std::string::npos)
        << info.out;
  }
  // A shell stays with the debugger its label chose, by either name.
  const ProgramResult shell = KarvelTest::RunProgram(
      {"/bin/sh", "-c",
       "printf 'info\\n--cpu DebuggerB/CPU_1 info\\n' | \"$0\" --cpu "
       "DebuggerB/CPU_7 shell",
       KarvelTest::ToolPath("karvel")},
      tool.Path());
  EXPECT_EQ(shell.status, 0) << shell.out << shell.err;
  EXPECT_NE(shell.out.find("silicon revision 77, "), std::string::npos)
      << shell.out;
  EXPECT_NE(shell.out.find("silicon revision 22, "), std::string::npos)
      << shell.out;

  // A label two debuggers publish is refused with the names that pick one;
  // an unknown one with those it may have meant.
  const ProgramResult ambiguous = Karvel(tool, {"info"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_NE(ambiguous.err.find("pick one with --cpu DebuggerA/CPU_1, "
                               "DebuggerB/CPU_1"),
            std::string::npos)
      << ambiguous.err;
  const ProgramResult unknown = Karvel(tool, {"--cpu", "cpu_7", "info"});
  EXPECT_EQ(unknown.status, 5);
  EXPECT_NE(unknown.err.find("did you mean DebuggerB/CPU_7"), std::string::npos)
      << unknown.err;

  // The Python package, and its command line, see the same grid.
  ASSERT_STRNE(KARVEL_PYTHON_DIR, "") << "the Python package was not built";
  const std::vector<std::string> python = {"PYTHONPATH=" KARVEL_PYTHON_DIR,
                                           "PYTHONDONTWRITEBYTECODE=1"};
  const ProgramResult pyList = KarvelTest::RunProgram(
      {"/usr/bin/python3", "-m", "karvel", "--json", "list"}, tool.Path(),
      python);
  EXPECT_EQ(pyList.status, 0) << pyList.err;
  EXPECT_NE(pyList.out.find("\"debugger\":\"DebuggerB\",\"label\":\"CPU_7\""),
            std::string::npos)
      << pyList.out;
  const ProgramResult pyInfo = KarvelTest::RunProgram(
      {"/usr/bin/python3", "-m", "karvel", "--cpu", "DebuggerB/CPU_1", "info"},
      tool.Path(), python);
  EXPECT_EQ(pyInfo.status, 0) << pyInfo.err;
  EXPECT_NE(pyInfo.out.find("silicon revision 22\n"), std::string::npos)
      << pyInfo.out;
  const ProgramResult pyAmbiguous = KarvelTest::RunProgram(
      {"/usr/bin/python3", "-m", "karvel", "info"}, tool.Path(), python);
  EXPECT_EQ(pyAmbiguous.status, 2) << pyAmbiguous.err;
  EXPECT_NE(pyAmbiguous.err.find("DebuggerA/CPU_1, DebuggerB/CPU_1"),
            std::string::npos)
      << pyAmbiguous.err;

  // The gdb bridge serves a CPU of the grid by its label.
  const std::string gdbserver = KarvelTest::ToolPath("karvel-gdbserver");
  const ProgramResult bridgeAmbiguous = KarvelTest::RunProgram(
      {gdbserver, "--cpu", "CPU_1", "--listen", "127.0.0.1:0"}, tool.Path());
  EXPECT_EQ(bridgeAmbiguous.status, 2) << bridgeAmbiguous.err;
  {
    KarvelTest::ChildOptions merged;
    merged.mergeErrors = true;
    ChildProcess bridge(
        {gdbserver, "--cpu", "CPU_7", "--listen", "127.0.0.1:0"}, tool.Path(),
        {}, merged);
    EXPECT_TRUE(bridge.WaitForLine("for gdb, CPU CPU_7"));
    EXPECT_EQ(bridge.Stop(), 0);
  }

  // A debugger that stops is named; the others are listed all the same.
  EXPECT_EQ(simB->Stop(), 0);
  simB.reset();
  const ProgramResult partial = Karvel(tool, {"list"});
  EXPECT_EQ(partial.status, 4);
  EXPECT_EQ(partial.out.rfind("DebuggerA/CPU_1  cpu id ", 0), 0u)
      << partial.out;
  EXPECT_NE(partial.err.find("karvel: DebuggerB: "), std::string::npos)
      << partial.err;

  EXPECT_EQ(simA.Stop(), 0);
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
  // Nor does a debugger's adapter id mean anything without one.
  const ProgramResult named =
      Karvel(direct, {"--connect", "127.0.0.1:" + std::to_string(factoryPort),
                      "--debugger", "DebuggerA", "info"});
  EXPECT_EQ(named.status, 3);
  EXPECT_NE(named.err.find("--debugger DebuggerA needs Ice.Default.Locator"),
            std::string::npos)
      << named.err;
  EXPECT_EQ(Karvel(toolDir, {"info"}).status, 0);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(registry.Stop(), 0);
}

} // namespace
