// SPDX-License-Identifier: MIT
// The installed sample configuration keeps a debugger answering while some
// of its CPUs wait: karvel-sim's resume sends the synchronous pre-run event,
// which waits on a broker stopped with SIGSTOP, and the other CPU still
// answers a trace tool that holds it. Real processes throughout: the
// installed karvel-events and karvel-sim, and this test as the trace tool.
#include "PackageFixture.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace {

using KarvelPackage::InstalledPrefix;
using KarvelTest::ChildProcess;
using Orvo::Mek::Wexen::TargetAdapter;

// A safety net against a hung call, not a timing assertion.
constexpr std::chrono::seconds callLimit(60);

std::string Label(int cpu) { return "CPU_" + std::to_string(cpu); }

// Answers of a CPU that is not waiting: a register round trip and a memory
// round trip, or the first call that failed.
std::string Exercise(TargetAdapter *cpu) {
  int pc = 0;
  if (cpu->GetRegisterId("PC", &pc) != 0)
    return "GetRegisterId failed";
  if (cpu->RegisterWrite(pc, 0x2468) != 0)
    return "RegisterWrite failed";
  int value = 0;
  if (cpu->RegisterRead(pc, &value) != 0 || value != 0x2468)
    return "RegisterRead gave " + std::to_string(value);
  const int length = 4;
  std::vector<int> words(Karvel::TransferSize(cpu->GetType(), length) / 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<int>(0x11110000 + i);
  if (cpu->MemoryWrite(words.data(), 0x40, length, 0) != 0)
    return "MemoryWrite failed";
  std::vector<int> back(words.size(), 0);
  if (cpu->MemoryRead(back.data(), 0x40, length, 0) != 0 || back != words)
    return "MemoryRead gave other words";
  return "ok";
}

// Holds the broker stopped, all its threads, and lets it run again on every
// way out, so that no call stays blocked.
class Stopped {
public:
  explicit Stopped(ChildProcess &process)
      : process(process), stopped(process.Suspend()) {}
  ~Stopped() { Resume(); }
  bool Holds() const { return stopped; }
  void Resume() {
    if (stopped)
      process.Signal(SIGCONT);
    stopped = false;
  }

private:
  ChildProcess &process;
  bool stopped;
};

// How many CPUs wait at once: one, and more than the pool's initial size,
// which the pool outgrows.
class ToolsSampleThreadPool : public ::testing::TestWithParam<int> {};

TEST_P(ToolsSampleThreadPool, AnotherCpuAnswersWhileCpusWaitOnAStoppedBroker) {
  const int waiting = GetParam();
  const int cpuCount = waiting + 1;
  InstalledPrefix prefix;
  ASSERT_EQ(prefix.Failure(), "");
  KarvelTest::ScratchDir dir;
  int factoryPort = 0;
  int brokerPort = 0;
  KarvelPackage::TwoFreePorts(factoryPort, brokerPort);
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        prefix.SampleConfig(factoryPort, brokerPort));
  // This process is the trace tool: the library reads the same file.
  dir.Enter();

  KarvelTest::EventsProcess broker(dir.Path(), {}, {},
                                   prefix.Path("bin/karvel-events"));
  ASSERT_TRUE(broker.Ready());
  std::vector<std::string> simArgs = {prefix.Path("bin/karvel-sim")};
  for (int cpu = 1; cpu <= cpuCount; ++cpu) {
    simArgs.push_back("--cpu");
    simArgs.push_back("label=" + Label(cpu));
  }
  // At level 2 the library writes its event lines to standard output too,
  // which tells the test when an event is on its way.
  ChildProcess sim(simArgs, dir.Path(), {"ORVO_TRACE_LOGGING=2"});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));

  // Looking a CPU up by label asks every CPU its label, so the trace tool
  // holds its CPUs before any of them waits.
  std::vector<TargetAdapter *> cpus(cpuCount + 1, nullptr);
  for (int cpu = 1; cpu <= cpuCount; ++cpu) {
    ASSERT_EQ(NewTargetAdapter(Label(cpu).c_str(), &cpus[cpu]), 0);
    ASSERT_NE(cpus[cpu], nullptr) << Label(cpu);
  }

  // Declared before the stop, so that they end after the broker runs again.
  std::vector<std::future<int>> resumes;
  std::future<std::string> other;
  {
    Stopped stopped(broker);
    ASSERT_TRUE(stopped.Holds()) << "the broker ended instead of stopping";
    for (int cpu = 1; cpu <= waiting; ++cpu)
      resumes.push_back(std::async(std::launch::async, [&cpus, cpu] {
        return cpus[cpu]->TargetResume();
      }));
    std::set<std::string> sent;
    for (std::string line; sent.size() < static_cast<std::size_t>(waiting);) {
      ASSERT_TRUE(sim.ReadLine(line)) << "no pre-run event was sent";
      for (int cpu = 1; cpu <= waiting; ++cpu)
        if (line.find("On target " + Label(cpu) + " state change event 5 ") !=
            std::string::npos)
          sent.insert(Label(cpu));
    }

    other = std::async(std::launch::async,
                       [&cpus, cpuCount] { return Exercise(cpus[cpuCount]); });
    ASSERT_EQ(other.wait_for(callLimit), std::future_status::ready)
        << Label(cpuCount) << " did not answer while " << waiting
        << " CPU(s) waited";
    EXPECT_EQ(other.get(), "ok");
    for (auto &resume : resumes)
      EXPECT_EQ(resume.wait_for(std::chrono::seconds(0)),
                std::future_status::timeout)
          << "a resume came back while the broker was stopped";
  }

  // The broker runs again: every waiting resume ends, and its events arrive.
  for (auto &resume : resumes) {
    ASSERT_EQ(resume.wait_for(callLimit), std::future_status::ready);
    EXPECT_EQ(resume.get(), 0);
  }
  std::set<std::string> arrived;
  for (std::string line; arrived.size() < static_cast<std::size_t>(waiting);) {
    ASSERT_TRUE(broker.ReadLine(line));
    for (int cpu = 1; cpu <= waiting; ++cpu)
      if (line.find("OnTargetRun " + Label(cpu)) != std::string::npos)
        arrived.insert(Label(cpu));
  }

  for (int cpu = 1; cpu <= cpuCount; ++cpu)
    FreeTargetAdapter(cpus[cpu]);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(broker.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(ToolsWaiting, ToolsSampleThreadPool,
                         ::testing::Values(1, 5));

} // namespace
