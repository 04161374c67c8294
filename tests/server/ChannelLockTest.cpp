// SPDX-License-Identifier: MIT
// The channel's lock is held around every host call: while one operation is
// inside the host, a concurrent MemoryRead on the same channel gets as far as
// its sizing question (asked outside the lock) and then waits.
#include "FakeHost.h"
#include "OperationTable.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryWordSeq;

std::string OperationOf(const std::string &call) {
  return call.substr(0, call.find('('));
}

class ServerChannelLock : public ::testing::TestWithParam<Operation> {};

TEST_P(ServerChannelLock, HostCallKeepsOtherCallsOfTheChannelOut) {
  ServerFixture::Options options;
  options.extraConfig = KarvelTest::ConfigBuilder().ServerThreads(3);
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);

  const std::string held = OperationOf(GetParam().hostCalls.back());
  std::atomic<pid_t> heldThread{0};
  std::atomic<bool> heldInside{false};
  Event heldEntered;
  Event release;
  std::atomic<pid_t> waitingThread{0};
  Event waitingAsked;
  std::atomic<bool> secondEntered{false};
  std::atomic<bool> overlap{false};

  host.SetHook([&](const std::string &operation, bool enter) {
    const pid_t self = ThreadId();
    if (enter && operation == held && heldThread == 0) {
      heldThread = self;
      heldInside = true;
      heldEntered.Set();
      release.Wait();
      return;
    }
    if (!enter && operation == held && self == heldThread) {
      heldInside = false;
      return;
    }
    // The held call's own steps; the thread that ran it may run the waiting
    // call next, once the held one has left the host.
    if (!enter || heldThread == 0 || (self == heldThread && heldInside))
      return;
    if (operation == "GetProcessorType" && waitingThread == 0) {
      waitingThread = self;
      waitingAsked.Set();
      return;
    }
    if (operation == "MemoryRead") {
      secondEntered = true;
      if (heldInside)
        overlap = true;
    }
  });

  std::string heldOutcome;
  int secondResult = -7;
  MemoryWordSeq data;
  int readLength = 0;
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { heldOutcome = GetParam().invoke(*proxy); });
  ASSERT_TRUE(heldEntered.Wait());
  threads.Start([&] {
    secondResult =
        proxy->MemoryRead(MemoryLocation{0, 0x40}, 1, data, readLength);
  });
  ASSERT_TRUE(waitingAsked.Wait());
  // The second call waits for its turn (its dispatch thread sleeps back in
  // Ice's pool), or (wrongly) reaches the host while the first is inside.
  ASSERT_TRUE(
      WaitUntilBlockedOr(waitingThread, [&] { return secondEntered.load(); }));
  release.Set();
  threads.JoinAll();

  EXPECT_FALSE(overlap);
  EXPECT_TRUE(secondEntered);
  EXPECT_EQ(GetParam().answered, heldOutcome);
  EXPECT_EQ(0, secondResult);
  EXPECT_EQ("MemoryRead(0x40,1,0,room=1)", host.Calls().back());
}

INSTANTIATE_TEST_SUITE_P(ServerFifteen, ServerChannelLock,
                         ::testing::ValuesIn(Operations()),
                         [](const auto &info) {
                           return OperationName(info.param);
                         });

// One host adapter published twice, under one cpu id (the first channel is
// replaced but stays callable) or under two: calls through the two channels
// are serialised like calls through one, since they reach the same host.
struct TwicePublished {
  const char *name;
  int firstCpuId;
  int secondCpuId; // lower than the first, or the same: Find gives its proxy
};

void PrintTo(const TwicePublished &row, std::ostream *out) { *out << row.name; }

class ServerHostLock : public ::testing::TestWithParam<TwicePublished> {};

TEST_P(ServerHostLock, CallsThroughTwoChannelsOfOneHostNeverOverlap) {
  ServerFixture::Options options;
  options.extraConfig = ConfigBuilder().ServerThreads(3).Text();
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(GetParam().firstCpuId, &host));
  auto first = server.Find("CPU_A");
  ASSERT_EQ(0, server.Add(GetParam().secondCpuId, &host));
  auto second = server.Find("CPU_A");
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->ice_getIdentity(), second->ice_getIdentity());

  std::atomic<pid_t> heldThread{0};
  std::atomic<bool> heldInside{false};
  Event heldEntered;
  Event release;
  std::atomic<pid_t> waitingThread{0};
  Event waitingAsked;
  std::atomic<bool> secondEntered{false};
  std::atomic<bool> overlap{false};
  host.SetHook([&](const std::string &operation, bool enter) {
    const pid_t self = ThreadId();
    if (operation == "TargetPause") {
      if (enter) {
        heldThread = self;
        heldInside = true;
        heldEntered.Set();
        release.Wait();
      } else {
        heldInside = false;
      }
      return;
    }
    // The held call's own steps; the thread that ran it may run the waiting
    // call next, once the held one has left the host.
    if (!enter || heldThread == 0 || (self == heldThread && heldInside))
      return;
    if (operation == "GetProcessorType" && waitingThread == 0) {
      waitingThread = self;
      waitingAsked.Set();
      return;
    }
    if (operation == "MemoryRead") {
      secondEntered = true;
      if (heldInside)
        overlap = true;
    }
  });

  int pauseResult = -7;
  int readResult = -7;
  MemoryWordSeq data;
  int readLength = 0;
  std::thread pause;
  std::thread read;
  struct Cleanup {
    Event &release;
    std::thread &pause, &read;
    ~Cleanup() {
      release.Set();
      if (pause.joinable())
        pause.join();
      if (read.joinable())
        read.join();
    }
  } cleanup{release, pause, read};

  pause = std::thread([&] { pauseResult = first->TargetPause(); });
  ASSERT_TRUE(heldEntered.Wait());
  read = std::thread([&] {
    readResult =
        second->MemoryRead(MemoryLocation{0, 0x40}, 1, data, readLength);
  });
  ASSERT_TRUE(waitingAsked.Wait());
  ASSERT_TRUE(
      WaitUntilBlockedOr(waitingThread, [&] { return secondEntered.load(); }));
  release.Set();
  pause.join();
  read.join();

  EXPECT_FALSE(overlap) << "the second channel reached the host meanwhile";
  EXPECT_TRUE(secondEntered);
  EXPECT_EQ(13, pauseResult);
  EXPECT_EQ(0, readResult);
}

INSTANTIATE_TEST_SUITE_P(ServerPublishes, ServerHostLock,
                         ::testing::Values(TwicePublished{"SameCpuId", 1, 1},
                                           TwicePublished{"TwoCpuIds", 2, 1}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace KarvelTest
