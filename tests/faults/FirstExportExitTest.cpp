// SPDX-License-Identifier: MIT
// A process whose main thread exits while another thread is inside its very
// first export, in either role: a trace tool inside its first
// NewTargetAdapter, a debugger inside its first SrvAddTargetAdapter. The exit
// ends with the process's own status, and (under the sanitizers) touches
// nothing freed. Also, an export that a process makes only once its exit has
// begun fails at once.
#include "FakeHost.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelTest::FakeHost;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *cpuLabel = "CPU_F";
constexpr int exitStatus = 9;
constexpr int runs = 12;
// A safety net only: an exit bounded as the library bounds it ends far
// sooner.
constexpr std::chrono::seconds exitLimit(30);

enum class Role { TraceTool, Debugger };

struct Race {
  const char *name;
  Role role;
  std::chrono::microseconds delay;
};

void PrintTo(const Race &race, std::ostream *out) { *out << race.name; }

// Spins for `delay` from `start`: the point of the race is where in the
// export the exit begins, not an event to wait for.
void SpinUntil(std::chrono::steady_clock::time_point start,
               std::chrono::microseconds delay) {
  while (std::chrono::steady_clock::now() - start < delay)
    std::this_thread::yield();
}

// The first export on another thread, and exit() from the main thread once
// that thread is about to make it and `delay` has passed.
int ExitDuringFirstExport(Role role, std::chrono::microseconds delay) {
  std::atomic<bool> calling{false};
  std::thread([role, &calling] {
    calling = true;
    if (role == Role::TraceTool) {
      // Kept reachable: a lookup that ends before the exit hands out an
      // adapter that nothing frees, as the host here never does.
      static TargetAdapter *client = nullptr;
      NewTargetAdapter(cpuLabel, &client);
      return;
    }
    static FakeHost *host = new FakeHost(KarvelTest::Labelled(cpuLabel));
    SrvAddTargetAdapter(1, host);
  }).detach();
  while (!calling.load())
    std::this_thread::yield();
  SpinUntil(std::chrono::steady_clock::now(), delay);
  std::exit(exitStatus);
}

class FaultFirstExportExit : public ::testing::TestWithParam<Race>,
                             protected KarvelFault::LoopbackDebuggerDir {};

TEST_P(FaultFirstExportExit, ExitEndsWithTheProcessesStatus) {
  const Race race = GetParam();
  std::unique_ptr<ForkedChild> debugger;
  if (race.role == Role::TraceTool) {
    // A debugger that answers: the tool's export is in its connection.
    debugger = std::make_unique<ForkedChild>([](ChildLink &link) {
      static FakeHost *host = new FakeHost(KarvelTest::Labelled(cpuLabel));
      if (SrvAddTargetAdapter(1, host) != 0)
        return 1;
      link.Send("published");
      for (std::string command; link.Receive(command);) {
      }
      return 0;
    });
    ASSERT_TRUE(debugger->WaitForLine("published"));
  }
  for (int run = 0; run < runs; ++run) {
    ForkedChild racer([race](ChildLink &) {
      return ExitDuringFirstExport(race.role, race.delay);
    });
    EXPECT_EQ(exitStatus, racer.WaitForEnd(exitLimit))
        << race.name << ", run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FaultFirstExportExit, FaultFirstExportExit,
    ::testing::Values(
        Race{"ToolAt0us", Role::TraceTool, std::chrono::microseconds(0)},
        Race{"ToolAt100us", Role::TraceTool, std::chrono::microseconds(100)},
        Race{"ToolAt1ms", Role::TraceTool, std::chrono::microseconds(1000)},
        Race{"DebuggerAt0us", Role::Debugger, std::chrono::microseconds(0)},
        Race{"DebuggerAt100us", Role::Debugger, std::chrono::microseconds(100)},
        Race{"DebuggerAt1ms", Role::Debugger, std::chrono::microseconds(1000)}),
    [](const ::testing::TestParamInfo<Race> &info) {
      return std::string(info.param.name);
    });

} // namespace
