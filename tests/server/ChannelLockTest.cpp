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
    if (!enter || heldThread == 0 || self == heldThread)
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
  // The second call sleeps in front of the lock, or (wrongly) reaches the
  // host while the first is still inside.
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

} // namespace
} // namespace KarvelTest
