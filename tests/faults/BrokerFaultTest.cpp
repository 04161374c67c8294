// SPDX-License-Identifier: MIT
// The trace tool's broker is stopped (SIGSTOP) and then killed while the
// debugger streams events at it: asynchronous events keep coming back to the
// debugger at once, and the synchronous ones report the exception line once
// the broker is gone.
#include "BackgroundCall.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::CountContaining;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr const char *cpuLabel = "CPU_B";
const int asyncCodes[] = {1, 2, 3, 4, 7, 8, 9};

// Sends `rounds` rounds of every asynchronous event, the download included.
void AsyncBurst(TargetAdapterEvent *handler, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (int code : asyncCodes)
      handler->OnTargetStateChange(code);
    handler->OnFileDownload("burst.out");
  }
}

std::string StateLine(const char *what, int code) {
  return std::string("Karvel Server: ") + what + " target " + cpuLabel +
         " state change event " + std::to_string(code) + " ";
}

TEST(FaultBroker, AsyncEventsReturnWhileTheBrokerIsStoppedAndSyncOnesReport) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  const int brokerPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .Broker(brokerPort)
                            .ServerThreads(8));
  ::setenv("ORVO_TRACE_LOGGING", "1", 1);
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, true);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));

  RecordingHost host(RecordingHost::Description{cpuLabel});
  TargetAdapterEvent *handler = nullptr;
  ASSERT_EQ(0, SrvGetRemoteEventHandler(&host, &handler));
  ASSERT_NE(nullptr, handler);

  // The broker alive: every event arrives.
  for (int code = 1; code <= 9; ++code)
    handler->OnTargetStateChange(code);
  handler->OnFileDownload("first.out");
  std::set<std::string> arrived;
  for (int i = 0; i < 10; ++i) {
    std::string line;
    ASSERT_TRUE(broker.WaitForLine("event", &line));
    arrived.insert(line);
  }
  const std::set<std::string> expected = {
      "event OnPreConnect [CPU_B]",
      "event OnConnect [CPU_B]",
      "event OnPreDisconnect [CPU_B]",
      "event OnDisconnect [CPU_B]",
      "event OnTargetPreRun [CPU_B]",
      "event OnTargetRun [CPU_B]",
      "event OnTargetHalt [CPU_B]",
      "event OnBreakpointHit [CPU_B]",
      "event OnChangedPC [CPU_B]",
      "event OnFileDownloadComplete [CPU_B] [first.out]"};
  EXPECT_EQ(expected, arrived);

  // The broker stopped: asynchronous events still come back, also while a
  // synchronous one waits for its reply.
  constexpr int burstRounds = 40;
  ASSERT_TRUE(broker.Suspend());
  {
    KarvelTest::BackgroundCall burst([&] { AsyncBurst(handler, burstRounds); });
    EXPECT_TRUE(burst.Returned(std::chrono::seconds(60)))
        << "an asynchronous event waited for the broker";
  }
  KarvelTest::BackgroundCall preRun([&] { handler->OnTargetStateChange(5); });
  {
    KarvelTest::BackgroundCall burst([&] { AsyncBurst(handler, burstRounds); });
    EXPECT_TRUE(burst.Returned(std::chrono::seconds(60)))
        << "an asynchronous event waited behind a synchronous one";
  }
  // Nothing can answer the synchronous event while the broker is stopped.
  EXPECT_FALSE(preRun.ReturnedYet());

  // The broker gone: the waiting event ends, and so does every later one.
  broker.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, broker.Wait());
  EXPECT_TRUE(preRun.Returned(std::chrono::seconds(60)))
      << "a synchronous event outlived the broker";
  {
    KarvelTest::BackgroundCall after([&] {
      handler->OnTargetStateChange(5);
      handler->OnTargetStateChange(6);
      AsyncBurst(handler, 1);
      handler->OnTargetStateChange(6);
    });
    EXPECT_TRUE(after.Returned(std::chrono::seconds(60)))
        << "an event hung on the dead broker";
  }

  // Withdrawn, the receiver is silent.
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&host));
  handler->OnTargetStateChange(5);
  handler->OnFileDownload("late.out");

  const std::vector<std::string> logFiles =
      KarvelTest::TraceLogFiles(dir.Path());
  ASSERT_EQ(1u, logFiles.size());
  const std::string &logFile = logFiles.front();
  const std::vector<std::string> lines = KarvelTest::ReadLines(logFile);
  const std::size_t asyncSent = 1 + 2 * burstRounds + 1;
  for (int code : asyncCodes) {
    EXPECT_EQ(asyncSent, CountContaining(lines, StateLine("Dispatched", code)))
        << "event " << code;
    EXPECT_EQ(0u, CountContaining(lines, StateLine("Exception caught during "
                                                   "dispatching",
                                                   code)))
        << "event " << code;
  }
  EXPECT_EQ(asyncSent, CountContaining(lines, "Dispatched on file "));
  EXPECT_EQ(0u, CountContaining(lines, "Exception caught dispatching on file"));
  // Only the events the live broker answered were dispatched.
  EXPECT_EQ(1u, CountContaining(lines, StateLine("Dispatched", 5)));
  EXPECT_EQ(1u, CountContaining(lines, StateLine("Dispatched", 6)));
  EXPECT_EQ(
      2u, CountContaining(lines,
                          StateLine("Exception caught during dispatching", 5)));
  EXPECT_EQ(
      2u, CountContaining(lines,
                          StateLine("Exception caught during dispatching", 6)));
  EXPECT_EQ(0u, CountContaining(lines, "late.out"));
  delete handler;
}

} // namespace
