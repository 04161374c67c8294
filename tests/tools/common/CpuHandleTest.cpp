// SPDX-License-Identifier: MIT
// The adapter handle against a real karvel-sim: each way a CPU can go away
// gets its own one-line diagnosis, and a restarted debugger is found again.
#include "common/CpuHandle.h"
#include "TestSupport.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KarvelTool;
using KarvelTest::ScratchDir;
using KarvelTest::SimProcess;

class ToolsCommonCpuHandleAgainstSim : public ::testing::Test {
protected:
  void SetUp() override {
    port = KarvelTest::PickFreePort();
    KarvelTest::WriteFile(dir.File(Karvel::Names::ConfigFileName),
                          KarvelTest::LoopbackConfig(port));
    dir.Enter();
    std::string error;
    properties = ReadClientConfig(error);
    ASSERT_TRUE(properties) << error;
  }

  void StartSim(const std::string &cpu) {
    sim = std::make_unique<SimProcess>(
        dir.Path(), std::vector<std::string>{"--cpu", cpu, "--no-events"});
    ASSERT_TRUE(sim->Ready());
  }

  void StopSim() {
    ASSERT_EQ(sim->Stop(), 0);
    sim.reset();
  }

  ScratchDir dir;
  int port = 0;
  Ice::PropertiesPtr properties;
  std::unique_ptr<SimProcess> sim;
};

TEST_F(ToolsCommonCpuHandleAgainstSim,
       SaysWhichWentAwayAndFindsARestartedDebugger) {
  StartSim("label=CPU_1,id=1,type=9321");
  CpuHandle cpu("CPU_1", properties);
  Diagnosis why;
  ASSERT_NE(cpu.Get(why), nullptr) << why.message;
  EXPECT_EQ(cpu.Get(why)->GetType(), 9321);

  // A failure while the CPU still answers is the target's own.
  EXPECT_FALSE(cpu.Lost());
  ASSERT_NE(cpu.Get(why), nullptr);

  StopSim();
  StartSim("label=CPU_1,id=1,type=9321");
  Diagnosis restarted = cpu.Lost();
  EXPECT_EQ(restarted.code, ExitUnreachable);
  EXPECT_NE(restarted.message.find("the debugger restarted"), std::string::npos)
      << restarted.message;
  ASSERT_NE(cpu.Get(why), nullptr);
  EXPECT_EQ(cpu.Get(why)->GetType(), 9321);

  StopSim();
  StartSim("label=CPU_2,id=2");
  const Diagnosis withdrawn = cpu.Lost();
  EXPECT_EQ(withdrawn.code, ExitUnknownLabel);
  EXPECT_EQ(withdrawn.message.rfind("CPU_1 was withdrawn", 0), 0u)
      << withdrawn.message;
  EXPECT_EQ(cpu.Get(why), nullptr);
  EXPECT_EQ(why.code, ExitUnknownLabel);

  StopSim();
  const Diagnosis gone = cpu.Lost();
  EXPECT_EQ(gone.code, ExitUnreachable);
  EXPECT_NE(gone.message.find("nothing is listening"), std::string::npos)
      << gone.message;
  EXPECT_EQ(gone.message.find('\n'), std::string::npos);
}

TEST_F(ToolsCommonCpuHandleAgainstSim,
       AnUnknownLabelIsDiagnosedAndLookedUpAgain) {
  StartSim("label=CPU_2,id=2");
  CpuHandle cpu("CPU_9", properties);
  Diagnosis why;
  EXPECT_EQ(cpu.Get(why), nullptr);
  EXPECT_EQ(why.code, ExitUnknownLabel);
  EXPECT_NE(why.message.find("CPU_9"), std::string::npos) << why.message;
}

// A tool that holds CPUs on several threads (karvel-gdbserver, one per
// --cpu) still calls the library's exports one at a time: the library,
// which notes any two at once in its log, notes none.
TEST_F(ToolsCommonCpuHandleAgainstSim, HandlesOnSeveralThreadsTakeTurns) {
  StartSim("label=CPU_1,id=1");
  ::setenv("ORVO_TRACE_LOGGING", "1", 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      CpuHandle cpu("CPU_1", properties);
      for (int i = 0; i < 25; ++i) {
        Diagnosis why;
        EXPECT_NE(cpu.Get(why), nullptr) << why.message;
        cpu.Reset();
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  const std::vector<std::string> lines = KarvelTest::TraceLogText(dir.Path());
  ASSERT_FALSE(lines.empty()) << "the library wrote no log";
  for (const std::string &line : lines)
    EXPECT_EQ(line.find("ran while another thread"), std::string::npos) << line;
}

} // namespace
