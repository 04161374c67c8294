// SPDX-License-Identifier: MIT
// A debugger with two dispatch threads whose CPU is stuck in a host call,
// and a hundred calls piled on that CPU: the calls beyond the configured
// number of waiters are answered -1 at once, the waiting ones hold no
// thread, so the factory and the other CPU answer meanwhile, and once the
// stuck call returns the waiting ones are served.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>
#include <Karvel/TargetRules.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::Field;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr int processorType = 8716;
constexpr int piled = 100;
constexpr int maxWaiting = 8;

RecordingHost::Description Cpu(const char *label) {
  RecordingHost::Description description;
  description.label = label;
  description.processorId =
      Karvel::RebuildProcessorId({1, 0x87, processorType - 8700});
  description.processorType = processorType;
  description.type = processorType;
  description.siliconRevision = 5;
  return description;
}

int ServeStuckAndFree(ChildLink &link) {
  RecordingHost stuck(Cpu("CPU_STUCK"));
  RecordingHost free(Cpu("CPU_FREE"));
  if (SrvAddTargetAdapter(1, &stuck) != 0 ||
      SrvAddTargetAdapter(2, &free) != 0) {
    link.Send("failed to publish");
    return 1;
  }
  stuck.Hold();
  link.Send("published");
  for (std::string command; link.Receive(command);) {
    if (command == "held?") {
      link.Send(stuck.WaitUntilHeld(std::chrono::seconds(60)) ? "held"
                                                              : "not held");
    } else if (command == "release") {
      stuck.Release();
    } else if (command == "report") {
      link.Send("report " + stuck.Report());
    } else if (command == "exit") {
      break;
    }
  }
  stuck.Release();
  SrvRemoveTargetAdapter(&stuck);
  SrvRemoveTargetAdapter(&free);
  return 0;
}

// The statuses of the piled reads, as their replies come in.
class Replies {
public:
  void Add(int status) {
    std::lock_guard<std::mutex> guard(mutex);
    ++byStatus[status];
    ++count;
    changed.notify_all();
  }
  bool WaitFor(int status, int wanted) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(60),
                            [&] { return byStatus[status] >= wanted; });
  }
  bool WaitForAll(int total) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(60),
                            [&] { return count >= total; });
  }
  int Of(int status) {
    std::lock_guard<std::mutex> guard(mutex);
    return byStatus[status];
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, int> byStatus;
  int count = 0;
};

void Read(const std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> &cpu,
          Replies &replies) {
  cpu->MemoryReadAsync(
      {0, 0x100}, 2,
      [&replies](int status, std::pair<const int *, const int *>, int) {
        replies.Add(status);
      },
      [&replies](std::exception_ptr) { replies.Add(-100); });
}

TEST(FaultStuckCpu, PiledCallsHoldNoThreadAndTheRestAnswerAtOnce) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(
      dir.File("trace_client_config.txt"),
      KarvelTest::ConfigBuilder()
          .Factory(port)
          .ServerThreads(2)
          .Set(Karvel::Names::MaxWaitingCallsKey, std::to_string(maxWaiting))
          // Without waiting calls that hold no thread, the factory would
          // never answer: the test fails instead of hanging.
          .Set("Ice.Default.InvocationTimeout", "60000"));
  ForkedChild debugger([](ChildLink &link) { return ServeStuckAndFree(link); });
  ASSERT_TRUE(debugger.WaitForLine("published"));

  Ice::CommunicatorHolder ice(Ice::initialize());
  auto factory =
      Ice::uncheckedCast<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx>(
          ice->stringToProxy("TargetAdapterFactory:" +
                             KarvelTest::LoopbackEndpoint(port)))
          ->ice_invocationTimeout(60000);
  const auto stuck = factory->GetTargetAdapter("CPU_STUCK");
  ASSERT_NE(nullptr, stuck);

  Replies replies;
  Read(stuck, replies);
  debugger.Send("held?");
  ASSERT_TRUE(debugger.WaitForLine("held"));
  for (int i = 1; i < piled; ++i)
    Read(stuck, replies);
  const int refused = piled - 1 - maxWaiting;
  ASSERT_TRUE(replies.WaitFor(-1, refused))
      << "calls beyond the waiters were not answered at once";

  // Both CPUs are found and described, the stuck one by what it said last.
  TargetAdapter *freeCpu = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_FREE", &freeCpu));
  ASSERT_NE(nullptr, freeCpu);
  std::vector<int> words(1, -7);
  EXPECT_EQ(0, freeCpu->MemoryRead(words.data(), 0x100, 2, 0));
  TargetAdapter *stuckCpu = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_STUCK", &stuckCpu));
  ASSERT_NE(nullptr, stuckCpu);
  Orvo::Mek::Wexen::CpuInfo *info = nullptr;
  stuckCpu->GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  char label[32] = {};
  EXPECT_EQ(0, info->GetLabel(label, sizeof label));
  EXPECT_STREQ("CPU_STUCK", label);
  FreeTargetAdapter(stuckCpu);
  FreeTargetAdapter(freeCpu);

  debugger.Send("release");
  ASSERT_TRUE(replies.WaitForAll(piled));
  EXPECT_EQ(refused, replies.Of(-1));
  EXPECT_EQ(1 + maxWaiting, replies.Of(0)) << "waiting calls were lost";
  debugger.Send("report");
  std::string report;
  ASSERT_TRUE(debugger.WaitForLine("report", &report));
  EXPECT_EQ(1 + maxWaiting, Field(report, "memory")) << report;
  debugger.Send("exit");
  EXPECT_EQ(0, debugger.Wait());
}

} // namespace
