// SPDX-License-Identifier: MIT
// The channel servant called directly, without Ice in between: retirement and
// re-entry from the host.
#include "FakeHost.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include "server/TargetAdapterChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryLocationPair;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapterChannel;

constexpr std::uint32_t maxTransfer = 1024 * 1024;

// Every operation once, each returning its int result.
std::vector<std::function<int()>> EveryOperation(TargetAdapterChannel &c) {
  const Ice::Current current{};
  return {
      [&c, current] { return c.LoadOutFile("a.out", current); },
      [&c, current] {
        int id = 0;
        return c.GetProcessorID(id, current);
      },
      [&c, current] {
        int type = 0;
        return c.GetProcessorType(type, current);
      },
      [&c, current] {
        std::string label;
        return c.GetLabel(label, current);
      },
      [&c, current] {
        int type = 0;
        return c.GetType(type, current);
      },
      [&c, current] {
        int revision = 0;
        return c.GetSiliconRevision(revision, current);
      },
      [&c, current] {
        int written = 0;
        return c.MemoryWrite(MemoryLocation{0, 0}, KarvelTest::Words({1}), 1,
                             written, current);
      },
      [&c, current] {
        MemoryWordSeq data;
        int read = 0;
        return c.MemoryRead(MemoryLocation{0, 0}, 1, data, read, current);
      },
      [&c, current] {
        int id = 0;
        return c.GetRegisterId("PC", id, current);
      },
      [&c, current] { return c.RegisterWrite(1, 2, current); },
      [&c, current] {
        int value = 0;
        return c.RegisterRead(1, value, current);
      },
      [&c, current] {
        return c.ModifyMemoryMap(MemoryLocationPair{{0, 1}, {0, 2}}, current);
      },
      [&c, current] {
        bool simulator = false;
        return c.IsSimulator(simulator, current);
      },
      [&c, current] { return c.TargetPause(current); },
      [&c, current] { return c.TargetResume(current); },
  };
}

TEST(ServerChannelRetire, RetiredChannelAnswersMinusOneWithoutCallingTheHost) {
  FakeHost host;
  TargetAdapterChannel channel(&host, maxTransfer);
  EXPECT_EQ(&host, channel.HostAdapter());
  host.ClearCalls();

  channel.Retire();
  EXPECT_EQ(nullptr, channel.HostAdapter());
  const auto operations = EveryOperation(channel);
  ASSERT_EQ(15u, operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i)
    EXPECT_EQ(-1, operations[i]()) << "operation " << i + 1;
  EXPECT_TRUE(host.Calls().empty());
}

TEST(ServerChannelRetire, RetireWaitsForTheCallInsideTheHost) {
  FakeHost host;
  TargetAdapterChannel channel(&host, maxTransfer);
  Event entered;
  Event release;
  std::atomic<bool> retireReturned{false};
  std::atomic<bool> returnedWhileInside{false};
  host.SetHook([&](const std::string &operation, bool enter) {
    if (operation != "TargetPause" || !enter)
      return;
    entered.Set();
    release.Wait();
    // Resumed: the retirement must still be waiting for this call.
    returnedWhileInside = retireReturned.load();
  });

  std::atomic<pid_t> retiringThread{0};
  Event retiring;
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { EXPECT_EQ(13, channel.TargetPause(Ice::Current())); });
  ASSERT_TRUE(entered.Wait());

  threads.Start([&] {
    retiringThread = ThreadId();
    retiring.Set();
    channel.Retire();
    retireReturned = true;
  });
  ASSERT_TRUE(retiring.Wait());
  EXPECT_TRUE(WaitUntilBlockedOr(retiringThread,
                                 [&] { return retireReturned.load(); }));
  release.Set();
  threads.JoinAll();

  EXPECT_FALSE(returnedWhileInside);
  EXPECT_EQ(-1, channel.TargetResume(Ice::Current()));
  EXPECT_EQ("TargetPause()", host.Calls().back());
}

// Calls that arrive while a retirement waits for a call inside the host are
// turned away at once: none waits for the channel's lock, none reaches the
// host, not even its processor-type query.
TEST(ServerChannelRetire, CallsDuringAWaitingRetirementAnswerMinusOneAtOnce) {
  FakeHost host;
  TargetAdapterChannel channel(&host, maxTransfer);
  Event entered;
  Event release;
  host.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait();
    }
  });
  std::atomic<pid_t> retiringThread{0};
  std::atomic<bool> retireReturned{false};
  Event retiring;
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { channel.TargetPause(Ice::Current()); });
  ASSERT_TRUE(entered.Wait());
  threads.Start([&] {
    retiringThread = ThreadId();
    retiring.Set();
    channel.Retire();
    retireReturned = true;
  });
  ASSERT_TRUE(retiring.Wait());
  ASSERT_TRUE(WaitUntilBlockedOr(retiringThread,
                                 [&] { return retireReturned.load(); }));
  ASSERT_FALSE(retireReturned);
  host.ClearCalls();

  std::vector<int> results;
  Event answered;
  const std::size_t late = threads.Start([&] {
    for (const auto &operation : EveryOperation(channel))
      results.push_back(operation());
    answered.Set();
  });
  // Not a timing assertion: a call that waited would wait for the release.
  EXPECT_TRUE(answered.Wait());
  EXPECT_TRUE(host.Calls().empty());
  release.Set();
  threads.Join(late);
  EXPECT_EQ(std::vector<int>(15, -1), results);
  EXPECT_TRUE(host.Calls().empty());
}

TEST(ServerChannelRetire, HostCallReenteringTheChannelOnItsThreadGoesThrough) {
  FakeHost host;
  TargetAdapterChannel channel(&host, maxTransfer);
  int innerType = 0;
  int innerResult = -7;
  host.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter)
      innerResult = channel.GetType(innerType, Ice::Current());
  });

  EXPECT_EQ(13, channel.TargetPause(Ice::Current()));
  EXPECT_EQ(0, innerResult);
  EXPECT_EQ(9321, innerType);
}

TEST(ServerChannelRetire, CpuInfoIsAskedForOnceAtConstruction) {
  HostAnswers answers;
  answers.noCpuInfo = true;
  FakeHost host(answers);
  TargetAdapterChannel channel(&host, maxTransfer);
  // A CpuInfo the host offers later is not seen.
  host.answers.noCpuInfo = false;
  int id = 0;
  EXPECT_EQ(-1, channel.GetProcessorID(id, Ice::Current()));
  EXPECT_EQ(std::vector<std::string>{"GetCpuInfo()"}, host.Calls());
}

TEST(ServerChannelRetire, BufferBytesAreCappedByTheMessageLimit) {
  HostAnswers answers;
  answers.processorType = 1234; // one byte per unit
  FakeHost host(answers);
  TargetAdapterChannel channel(&host, 64);
  EXPECT_EQ(std::optional<std::uint32_t>(64), channel.BufferBytes(64));
  EXPECT_EQ(std::nullopt, channel.BufferBytes(65));
  EXPECT_EQ(std::optional<std::uint32_t>(4), channel.BufferBytes(-3));
}

// A host call that withdraws its own CPU from calls nested inside one
// another: the withdrawal waits for none of this thread's own calls, however
// deep, and every one of them finishes normally.
class ServerChannelNestedRetire : public ::testing::TestWithParam<int> {};

TEST_P(ServerChannelNestedRetire, RetireFromDeepInsideOwnCallsReturns) {
  const int depth = GetParam();
  // Left to leak if the retirement hangs, since its thread is then left
  // behind.
  auto *host = new FakeHost;
  auto *channel = new TargetAdapterChannel(host, maxTransfer);
  int entered = 0;
  host->SetHook(
      [channel, depth, &entered](const std::string &operation, bool enter) {
        if (operation != "TargetPause" || !enter)
          return;
        if (++entered < depth) {
          channel->TargetPause(Ice::Current());
          return;
        }
        channel->Retire();
      });
  Event done;
  std::vector<int> results;
  std::thread outer([&] {
    results.push_back(channel->TargetPause(Ice::Current()));
    results.push_back(channel->TargetPause(Ice::Current()));
    done.Set();
  });
  if (!done.Wait()) {
    outer.detach();
    FAIL() << "the withdrawal waited for its own calls at depth " << depth;
  }
  outer.join();
  EXPECT_EQ(depth, entered);
  EXPECT_EQ((std::vector<int>{13, -1}), results)
      << "the outer call finishes; the next one is refused";
  delete channel;
  delete host;
}

INSTANTIATE_TEST_SUITE_P(ServerDepths, ServerChannelNestedRetire,
                         ::testing::Values(1, 16, 17, 40),
                         [](const auto &info) {
                           return "Depth" + std::to_string(info.param);
                         });

} // namespace
} // namespace KarvelTest
