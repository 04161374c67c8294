// SPDX-License-Identifier: MIT
// A debugger's process exits while its peers are busy: while a trace tool
// streams calls at its CPUs, and while the trace tool or its broker is
// stopped (SIGSTOP, as under a debugger of its own) and never answers the
// close of its connection. The exit neither crashes nor waits.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr const char *cpuLabel = "CPU_S";
// Far below Ice's default close timeout of a minute, far above a close that
// does not wait for the peer.
constexpr std::chrono::seconds exitLimit(20);

// The debugger: publishes a CPU, sends one event of each kind when a broker
// is configured, and exits on request.
int Debugger(ChildLink &link) {
  RecordingHost::Description description;
  description.label = cpuLabel;
  RecordingHost host(description);
  if (SrvAddTargetAdapter(1, &host) != 0)
    return 1;
  TargetAdapterEvent *handler = nullptr;
  SrvGetRemoteEventHandler(&host, &handler);
  if (handler) {
    handler->OnTargetStateChange(1);
    handler->OnTargetStateChange(6);
  }
  link.Send("published");
  std::string command;
  link.Receive(command);
  SrvRemoveTargetAdapter(&host);
  delete handler;
  return 0;
}

// The trace tool: holds a working connection to the debugger's CPU.
int TraceTool(ChildLink &link) {
  TargetAdapter *client = nullptr;
  if (NewTargetAdapter(cpuLabel, &client) != 0 || !client)
    return 1;
  int words[1] = {};
  if (client->MemoryRead(words, 0, 1, 0) != 0)
    return 1;
  link.Send("connected");
  std::string command;
  link.Receive(command);
  FreeTargetAdapter(client);
  return 0;
}

class FaultHostExit : public ::testing::Test,
                      protected KarvelFault::LoopbackDebuggerDir {};

// The peer that stands stopped (SIGSTOP) while the debugger exits.
struct StoppedPeer {
  const char *name;
  bool traceTool; // else the broker
};

void PrintTo(const StoppedPeer &peer, std::ostream *out) { *out << peer.name; }

class FaultHostExitStopped : public FaultHostExit,
                             public ::testing::WithParamInterface<StoppedPeer> {
};

TEST_P(FaultHostExitStopped, PeerDoesNotHoldTheDebuggersExit) {
  const int brokerPort = this->brokerPort;
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  ForkedChild debugger(Debugger);
  ASSERT_TRUE(debugger.WaitForLine("published"));
  std::unique_ptr<ForkedChild> tool;
  if (GetParam().traceTool) {
    tool = std::make_unique<ForkedChild>(TraceTool);
    ASSERT_TRUE(tool->WaitForLine("connected"));
  }

  ASSERT_TRUE((tool ? *tool : broker).Suspend());
  debugger.Send("exit");
  EXPECT_EQ(0, debugger.WaitForEnd(exitLimit))
      << "the debugger's exit waited for the stopped " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(FaultHostExit, FaultHostExitStopped,
                         ::testing::Values(StoppedPeer{"TraceTool", true},
                                           StoppedPeer{"Broker", false}),
                         [](const ::testing::TestParamInfo<StoppedPeer> &info) {
                           return std::string(info.param.name);
                         });

// A debugger that exits with its CPU still published, as a debugger may:
// the host adapter lives on to the end of the process.
int ExitWhilePublished(ChildLink &link) {
  RecordingHost::Description description;
  description.label = cpuLabel;
  description.type = 9700;
  description.processorType = 9700;
  static RecordingHost *host = new RecordingHost(description);
  if (SrvAddTargetAdapter(1, host) != 0)
    return 1;
  link.Send("published");
  std::string command;
  link.Receive(command);
  return 0;
}

TEST_F(FaultHostExit, CallsArrivingDuringTheExitDoNotCrashIt) {
  ForkedChild debugger(ExitWhilePublished);
  ASSERT_TRUE(debugger.WaitForLine("published"));
  constexpr int threadCount = 4;
  std::vector<TargetAdapter *> clients(threadCount, nullptr);
  for (TargetAdapter *&client : clients) {
    ASSERT_EQ(0, NewTargetAdapter(cpuLabel, &client));
    ASSERT_NE(nullptr, client);
  }

  std::atomic<bool> exited{false};
  std::mutex mutex;
  std::condition_variable progress;
  std::vector<int> calls(threadCount, 0);
  std::vector<std::thread> streams;
  for (int i = 0; i < threadCount; ++i) {
    streams.emplace_back([&, i] {
      // Calls go on until the debugger has gone and a few have failed.
      for (int failed = 0, k = 0; failed < 5 && k < 1000000; ++k) {
        const bool after = exited.load();
        int words[4] = {};
        const int read = clients[i]->MemoryRead(words, 0x100, 4, 0);
        const int type = clients[i]->GetType();
        if (after && read == -1 && type == 0)
          ++failed;
        std::lock_guard<std::mutex> guard(mutex);
        ++calls[i];
        progress.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(progress.wait_for(lock, std::chrono::seconds(60), [&] {
      for (int count : calls)
        if (count < 20)
          return false;
      return true;
    }));
  }
  debugger.Send("exit");
  const int status = debugger.WaitForEnd(std::chrono::seconds(60));
  exited = true;
  for (std::thread &stream : streams)
    stream.join();
  EXPECT_EQ(0, status) << "the debugger did not exit cleanly";
  for (TargetAdapter *client : clients)
    FreeTargetAdapter(client);
}

} // namespace
