// SPDX-License-Identifier: MIT
// A process exits while something inside the library cannot end by itself:
// a host call that never returns, an export held inside the host on another
// thread, a broker that is stopped with more events queued for it than the
// sockets hold, and a trace tool's lookup of a debugger that is not there.
// Each exit ends, with the process's own status, and (under the sanitizers)
// touches nothing freed.
#include "FakeHost.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelTest::FakeHost;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr int hostStatus = 7;
// A safety net only: an exit that waited for the stuck call never ends.
constexpr std::chrono::seconds exitLimit(30);

// Blocks the calling thread for good, as a host call that never returns.
// Nothing the exit destroys is waited on.
[[noreturn]] void BlockForever() {
  for (;;)
    ::pause();
}

// A host whose `operation` tells the test it was entered, then never
// returns.
void HangIn(FakeHost &host, const std::string &operation, ChildLink &link) {
  host.SetHook([&link, operation](const std::string &called, bool enter) {
    if (!enter || called != operation)
      return;
    link.Send("inside " + called);
    BlockForever();
  });
}

class FaultExitBound : public ::testing::Test,
                       protected KarvelFault::LoopbackDebuggerDir {};

TEST_F(FaultExitBound, ExitWithAHostCallStuckEndsWithTheHostsStatus) {
  ForkedChild debugger([](ChildLink &link) {
    ::setenv("ORVO_TRACE_LOGGING", "1", 1);
    static FakeHost *host = new FakeHost(KarvelTest::Labelled("CPU_X"));
    HangIn(*host, "TargetPause", link);
    if (SrvAddTargetAdapter(1, host) != 0)
      return 1;
    link.Send("published");
    std::string command;
    link.Receive(command);
    std::exit(hostStatus);
  });
  ASSERT_TRUE(debugger.WaitForLine("published"));
  TargetAdapter *client = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_X", &client));
  ASSERT_NE(nullptr, client);
  // Fails once the debugger has gone.
  std::thread pausing([client] { client->TargetPause(); });
  ASSERT_TRUE(debugger.WaitForLine("inside TargetPause"));

  debugger.Send("exit");
  EXPECT_EQ(hostStatus, debugger.WaitForEnd(exitLimit))
      << "the exit waited for the host call that never returns";
  pausing.join();
  FreeTargetAdapter(client);
  // In the debugger's log, with the server role's prefix.
  EXPECT_EQ(1u, KarvelFault::CountContaining(
                    KarvelTest::TraceLogText(dir.Path()),
                    "Karvel Server: exit goes on while calls are still "
                    "running in the library"));
}

TEST_F(FaultExitBound, ExitWithAnExportHeldInTheHostOnAnotherThreadEnds) {
  ForkedChild debugger([](ChildLink &link) {
    static FakeHost *running = new FakeHost(KarvelTest::Labelled("CPU_R"));
    static FakeHost *held = new FakeHost(KarvelTest::Labelled("CPU_H"));
    if (SrvAddTargetAdapter(1, running) != 0)
      return 1;
    HangIn(*held, "GetCpuInfo", link);
    std::thread([] { SrvAddTargetAdapter(2, held); }).detach();
    std::string command;
    link.Receive(command);
    std::exit(hostStatus);
  });
  ASSERT_TRUE(debugger.WaitForLine("inside GetCpuInfo"));
  debugger.Send("exit");
  EXPECT_EQ(hostStatus, debugger.WaitForEnd(exitLimit));
}

TEST_F(FaultExitBound, StoppedBrokerWithMoreQueuedThanTheSocketsHold) {
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Broker(brokerPort)
                            .ServerThreads(8)
                            .Set("TargetEventBroker.MaxPendingEvents", "100000")
                            .Text());
  const int brokerPort = this->brokerPort;
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  ForkedChild debugger([](ChildLink &link) {
    ::setenv("ORVO_TRACE_LOGGING", "1", 1);
    static FakeHost *host = new FakeHost(KarvelTest::Labelled("CPU_B"));
    if (SrvAddTargetAdapter(1, host) != 0)
      return 1;
    TargetAdapterEvent *handler = nullptr;
    SrvGetRemoteEventHandler(host, &handler);
    if (!handler)
      return 2;
    // Taken by the broker: the connection is up before it stops.
    handler->OnNotify();
    link.Send("connected");
    std::string command;
    link.Receive(command);
    // 4 KiB names: far more than the socket buffers of both ends hold.
    const std::string name(4096, 'n');
    for (int i = 0; i < 20000; ++i)
      handler->OnFileDownload(name.c_str());
    std::exit(0);
  });
  ASSERT_TRUE(debugger.WaitForLine("connected"));
  ASSERT_TRUE(broker.Suspend());
  debugger.Send("send and exit");
  EXPECT_EQ(0, debugger.WaitForEnd(exitLimit))
      << "the exit waited for the stopped broker";

  const std::vector<std::string> lines = KarvelTest::TraceLogText(dir.Path());
  const std::string prefix = "Karvel Server: exit dropped ";
  long dropped = -1;
  for (const std::string &line : lines) {
    const std::size_t at = line.find(prefix);
    if (at != std::string::npos)
      dropped = std::atol(line.c_str() + at + prefix.size());
  }
  EXPECT_GT(dropped, 0) << "no line says how many events were dropped";
}

// An export a host call makes while the exit's stop runs is refused at
// once by the closed export gate: here a TargetPause, released by the stop
// of the events (its synchronous event to a stopped broker fails), asks for
// another adapter's event receiver, and gets none.
TEST_F(FaultExitBound, ExportFromAHostCallDuringTheStopIsRefused) {
  const int brokerPort = this->brokerPort;
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  ForkedChild debugger([](ChildLink &link) {
    static FakeHost *host = new FakeHost(KarvelTest::Labelled("CPU_G"));
    static FakeHost *other = new FakeHost(KarvelTest::Labelled("CPU_O"));
    static TargetAdapterEvent *handler = nullptr;
    if (SrvAddTargetAdapter(1, host) != 0 || SrvAddTargetAdapter(2, other) != 0)
      return 1;
    SrvGetRemoteEventHandler(host, &handler);
    if (!handler)
      return 2;
    host->SetHook([&link](const std::string &operation, bool enter) {
      if (!enter || operation != "TargetPause")
        return;
      link.Send("inside");
      // Waits for the broker, which is stopped: only the exit ends it.
      handler->OnTargetStateChange(Karvel::PreRun);
      auto *const preset = reinterpret_cast<TargetAdapterEvent *>(other);
      TargetAdapterEvent *found = preset;
      SrvGetRemoteEventHandler(other, &found);
      link.Send(found == preset ? "export refused" : "export served");
    });
    link.Send("published");
    std::string command;
    link.Receive(command);
    std::exit(hostStatus);
  });
  ASSERT_TRUE(debugger.WaitForLine("published"));
  ASSERT_TRUE(broker.Suspend());
  TargetAdapter *client = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_G", &client));
  ASSERT_NE(nullptr, client);
  std::thread pausing([client] { client->TargetPause(); });
  ASSERT_TRUE(debugger.WaitForLine("inside"));
  debugger.Send("exit");
  std::string outcome;
  EXPECT_TRUE(debugger.WaitForLine("export", &outcome));
  EXPECT_EQ("export refused", outcome);
  EXPECT_EQ(hostStatus, debugger.WaitForEnd(exitLimit));
  pausing.join();
  FreeTargetAdapter(client);
}

// Events the socket took before the broker stopped may still reach it when
// it resumes: the exit does not count them as dropped. The debugger's close
// waits for the broker far longer than the grace, so the exit closes the
// broker's connection forcefully and writes its line.
TEST_F(FaultExitBound, EventsInTheSocketAreNotCountedAsDropped) {
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Broker(brokerPort)
                            .ServerThreads(8)
                            .Set("Ice.Override.CloseTimeout", "20000")
                            .Text());
  const int brokerPort = this->brokerPort;
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  ForkedChild debugger([](ChildLink &link) {
    ::setenv("ORVO_TRACE_LOGGING", "1", 1);
    static FakeHost *host = new FakeHost(KarvelTest::Labelled("CPU_K"));
    if (SrvAddTargetAdapter(1, host) != 0)
      return 1;
    TargetAdapterEvent *handler = nullptr;
    SrvGetRemoteEventHandler(host, &handler);
    if (!handler)
      return 2;
    handler->OnNotify();
    handler->OnFileDownload("connect");
    link.Send("connected");
    std::string command;
    link.Receive(command);
    // A few short events: the sockets hold them all.
    for (int i = 0; i < 10; ++i)
      handler->OnFileDownload("short");
    std::exit(0);
  });
  ASSERT_TRUE(debugger.WaitForLine("connected"));
  ASSERT_TRUE(broker.Suspend());
  debugger.Send("send and exit");
  EXPECT_EQ(0, debugger.WaitForEnd(exitLimit));

  const std::vector<std::string> lines = KarvelTest::TraceLogText(dir.Path());
  EXPECT_EQ(1u, KarvelFault::CountContaining(
                    lines, "Karvel Server: exit dropped 0 events the event "
                           "broker had not taken"))
      << "the exit counted events the socket had taken";
  // Closed forcefully, the broker's connection no longer holds the stop.
  EXPECT_EQ(0u, KarvelFault::CountContaining(
                    lines, "exit goes on while calls are still running"))
      << "the broker's connection was not closed forcefully";
}

// No debugger listens at the factory's port: every lookup fails, and the
// tool exits while its other thread is inside one.
int ToolExitingDuringALookup(ChildLink &) {
  std::atomic<int> lookups{0};
  std::thread([&lookups] {
    for (;;) {
      TargetAdapter *client = nullptr;
      NewTargetAdapter("CPU_N", &client);
      ++lookups;
    }
  }).detach();
  while (lookups.load() < 2)
    std::this_thread::yield();
  std::exit(hostStatus);
}

TEST_F(FaultExitBound, ToolExitingWhileAnotherThreadLooksUpTheFactory) {
  for (int run = 0; run < 20; ++run) {
    ForkedChild tool(ToolExitingDuringALookup);
    EXPECT_EQ(hostStatus, tool.WaitForEnd(exitLimit)) << "run " << run;
  }
}

} // namespace
