// SPDX-License-Identifier: MIT
// SrvRemoveTargetAdapter: which entry goes, what it answers, and that once it
// has returned no call reaches the host adapter.
#include "FakeHost.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace KarvelTest {
namespace {

HostAnswers Labelled(const std::string &label, int targetType) {
  HostAnswers answers;
  answers.label = label;
  answers.targetType = targetType;
  return answers;
}

void ExpectGone(const std::shared_ptr<ChannelPrx> &proxy) {
  EXPECT_THROW(proxy->ice_ping(), Ice::ObjectNotExistException);
  EXPECT_THROW(proxy->TargetPause(), Ice::ObjectNotExistException);
}

std::vector<std::string> RemovedLines(const ServerFixture &server) {
  std::vector<std::string> removed;
  for (const std::string &message : ServerMessages(server.LogLines()))
    if (message.find(" removed") != std::string::npos)
      removed.push_back(message);
  return removed;
}

TEST(ServerWithdrawal, OneHostUnderTwoCpuIdsIsWithdrawnUnderBoth) {
  ServerFixture::Options options;
  options.traceLogging = "1";
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(3, &host));
  ASSERT_EQ(0, server.Add(1, &host));
  auto first = server.Find("CPU_A"); // the entry of cpu id 1
  ASSERT_TRUE(first);

  EXPECT_EQ(0, SrvRemoveTargetAdapter(&host));
  host.ClearCalls();
  ExpectGone(first);
  EXPECT_FALSE(server.Find("CPU_A")); // cpu id 3 went too
  EXPECT_TRUE(host.Calls().empty());

  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&host));
  EXPECT_TRUE(host.Calls().empty());

  const std::string removed =
      "Karvel Server: target adapter " + PointerText(&host) + " removed";
  EXPECT_EQ((std::vector<std::string>{removed}), RemovedLines(server));
}

TEST(ServerWithdrawal, OtherHostsStayPublished) {
  ServerFixture server;
  FakeHost first(Labelled("CPU_1", 1001));
  FakeHost second(Labelled("CPU_2", 1002));
  ASSERT_EQ(0, server.Add(1, &first));
  ASSERT_EQ(0, server.Add(2, &second));
  auto two = server.Find("CPU_2");
  ASSERT_TRUE(two);

  EXPECT_EQ(0, SrvRemoveTargetAdapter(&first));
  EXPECT_FALSE(server.Find("CPU_1"));
  EXPECT_EQ(14, two->TargetResume());
  auto again = server.Find("CPU_2");
  ASSERT_TRUE(again);
  EXPECT_EQ(two->ice_getIdentity(), again->ice_getIdentity());
}

TEST(ServerWithdrawal, NeverPublishedAdapterIsRefusedWithoutALine) {
  ServerFixture::Options options;
  options.traceLogging = "1";
  ServerFixture server(options);
  FakeHost published;
  FakeHost stranger;
  ASSERT_EQ(0, server.Add(1, &published));

  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&stranger));
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(nullptr));
  EXPECT_TRUE(RemovedLines(server).empty());
  EXPECT_TRUE(stranger.Calls().empty());
  EXPECT_TRUE(server.Find("CPU_A"));
}

TEST(ServerWithdrawal, WithdrawalBeforeAnyStartIsRefused) {
  ServerFixture server;
  FakeHost host;
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&host));
  EXPECT_TRUE(host.Calls().empty());
}

TEST(ServerWithdrawal, NullHostChannelCanBeWithdrawn) {
  ServerFixture server;
  ASSERT_EQ(0, server.Add(1, nullptr));
  auto proxy = server.Find("");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(0, SrvRemoveTargetAdapter(nullptr));
  ExpectGone(proxy);
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(nullptr));
}

TEST(ServerWithdrawal, ReplacedChannelIsRetiredWithItsHostAdapter) {
  ServerFixture server;
  FakeHost oldHost(Labelled("OLD", 1001));
  FakeHost newHost(Labelled("NEW", 1002));
  ASSERT_EQ(0, server.Add(1, &oldHost));
  auto oldProxy = server.Find("OLD");
  ASSERT_TRUE(oldProxy);
  ASSERT_EQ(0, server.Add(1, &newHost));

  // No entry wraps the old host any more, so the withdrawal reports -1; its
  // channel must nevertheless stop reaching it, as the host may now destroy
  // it.
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&oldHost));
  oldHost.ClearCalls();
  ExpectGone(oldProxy);
  EXPECT_TRUE(oldHost.Calls().empty());

  auto newProxy = server.Find("NEW");
  ASSERT_TRUE(newProxy);
  EXPECT_EQ(14, newProxy->TargetResume());
}

// One host under three cpu ids, one of them replaced by another host, and a
// replaced channel of a third host: the withdrawal of the first takes all
// three of its channels, replaced or not, and nothing of the other hosts.
TEST(ServerWithdrawal, ReplacedChannelGoesWithItsHostsFirstWithdrawal) {
  ServerFixture server;
  FakeHost host(Labelled("CPU_A", 1001));
  FakeHost replacement(Labelled("CPU_B", 1002));
  FakeHost bystander(Labelled("CPU_C", 1003));
  ASSERT_EQ(0, server.Add(4, &bystander));
  auto bystanderReplaced = server.Find("CPU_C");
  ASSERT_TRUE(bystanderReplaced);
  ASSERT_EQ(0, server.Add(4, &host));
  ASSERT_EQ(0, server.Add(2, &host));
  ASSERT_EQ(0, server.Add(3, &host));
  auto replaced = server.Find("CPU_A"); // cpu id 2
  ASSERT_TRUE(replaced);
  ASSERT_EQ(0, server.Add(2, &replacement));
  auto third = server.Find("CPU_A"); // cpu id 3
  ASSERT_TRUE(third);
  EXPECT_EQ(14, replaced->TargetResume());

  EXPECT_EQ(0, SrvRemoveTargetAdapter(&host));
  host.ClearCalls();
  ExpectGone(replaced);
  ExpectGone(third);
  EXPECT_FALSE(server.Find("CPU_A")); // nor cpu id 4
  EXPECT_TRUE(host.Calls().empty());

  auto replacing = server.Find("CPU_B");
  ASSERT_TRUE(replacing);
  EXPECT_EQ(14, replacing->TargetResume());
  EXPECT_EQ(14, bystanderReplaced->TargetResume());
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&host));

  // The bystander has no entry left, yet its withdrawal still retires the
  // channel that was replaced.
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&bystander));
  bystander.ClearCalls();
  ExpectGone(bystanderReplaced);
  EXPECT_TRUE(bystander.Calls().empty());
  EXPECT_EQ(14, replacing->TargetResume());
}

TEST(ServerWithdrawal, WithdrawalWaitsForTheHostCallInProgress) {
  ServerFixture::Options options;
  options.extraConfig = KarvelTest::ConfigBuilder().ServerThreads(3);
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);

  Event entered;
  Event release;
  std::atomic<bool> withdrawalReturned{false};
  std::atomic<bool> returnedWhileInside{false};
  host.SetHook([&](const std::string &operation, bool enter) {
    if (operation != "TargetPause" || !enter)
      return;
    entered.Set();
    release.Wait();
    // Resumed: the withdrawal must still be waiting for this call.
    returnedWhileInside = withdrawalReturned.load();
  });

  int pauseResult = -7;
  int withdrawResult = -7;
  std::atomic<pid_t> withdrawingThread{0};
  Event withdrawing;
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { pauseResult = proxy->TargetPause(); });
  ASSERT_TRUE(entered.Wait());
  threads.Start([&] {
    withdrawingThread = ThreadId();
    withdrawing.Set();
    withdrawResult = SrvRemoveTargetAdapter(&host);
    withdrawalReturned = true;
  });
  ASSERT_TRUE(withdrawing.Wait());

  // The identity leaves the object adapter first: new calls are turned away
  // while the call in the host still runs.
  bool turnedAway = false;
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!turnedAway && std::chrono::steady_clock::now() < limit) {
    try {
      proxy->ice_ping();
    } catch (const Ice::ObjectNotExistException &) {
      turnedAway = true;
    }
  }
  ASSERT_TRUE(turnedAway);
  // Then the withdrawal sleeps until the host call ends (or, wrongly,
  // returns).
  ASSERT_TRUE(WaitUntilBlockedOr(withdrawingThread,
                                 [&] { return withdrawalReturned.load(); }));
  release.Set();
  threads.JoinAll();

  EXPECT_FALSE(returnedWhileInside);
  EXPECT_EQ(13, pauseResult);
  EXPECT_EQ(0, withdrawResult);
  host.ClearCalls();
  ExpectGone(proxy);
  EXPECT_TRUE(host.Calls().empty());
}

} // namespace
} // namespace KarvelTest
