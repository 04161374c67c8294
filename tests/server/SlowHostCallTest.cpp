// SPDX-License-Identifier: MIT
// One CPU's host call that does not end for a long time: the registry, the
// other CPUs and the label search go on answering meanwhile.
#include "FakeHost.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>

#include <KarvelLookup.h>
#include <TypedMemory.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace KarvelTest {
namespace {

HostAnswers Labelled(const std::string &label) {
  HostAnswers answers;
  answers.label = label;
  return answers;
}

TEST(ServerSlowHostCall, OthersAnswerWhileOneCpuIsHeldInItsHost) {
  ServerFixture::Options options;
  options.extraConfig = KarvelTest::ConfigBuilder().ServerThreads(4);
  ServerFixture server(options);
  FakeHost slow(Labelled("CPU_1"));
  FakeHost other(Labelled("CPU_2"));
  ASSERT_EQ(0, server.Add(1, &slow));
  ASSERT_EQ(0, server.Add(2, &other));
  auto held = server.Find("CPU_1");
  auto free = server.Find("CPU_2");
  ASSERT_TRUE(held && free);

  Event entered;
  Event release;
  slow.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { held->TargetPause(); });
  ASSERT_TRUE(entered.Wait());
  slow.ClearCalls();

  // Each of these would otherwise wait for the held call to end.
  Event answered;
  std::thread others([&] {
    FakeHost added(Labelled("CPU_3"));
    EXPECT_EQ(0, SrvAddTargetAdapter(3, &added));
    auto third = server.Find("CPU_3");
    ASSERT_TRUE(third);
    EXPECT_EQ(14, third->TargetResume());
    EXPECT_EQ(0, SrvRemoveTargetAdapter(&added));
    EXPECT_FALSE(server.Find("CPU_3"));
    auto again = server.Find("CPU_2");
    ASSERT_TRUE(again);
    EXPECT_EQ(free->ice_getIdentity(), again->ice_getIdentity());
    EXPECT_EQ(14, free->TargetResume());
    // The held CPU is found by the label it last reported.
    auto heldAgain = server.Find("CPU_1");
    ASSERT_TRUE(heldAgain);
    EXPECT_EQ(held->ice_getIdentity(), heldAgain->ice_getIdentity());
    answered.Set();
  });
  // Not a timing assertion: without the fix this waits for the release.
  EXPECT_TRUE(answered.Wait());
  // Nothing reached the held CPU's host meanwhile, not even its label.
  EXPECT_TRUE(slow.Calls().empty());
  release.Set();
  others.join();
}

// The label remembered for searches follows every change the host reports,
// not only the first: while a host call holds the CPU, it is found by the
// label it reported last.
TEST(ServerSlowHostCall, HeldCpuIsFoundByTheLabelItReportedLast) {
  ServerFixture::Options options;
  options.extraConfig = ConfigBuilder().ServerThreads(4).Text();
  ServerFixture server(options);
  FakeHost slow(Labelled("FIRST"));
  ASSERT_EQ(0, server.Add(1, &slow));
  auto held = server.Find("FIRST");
  ASSERT_TRUE(held);
  for (const char *label : {"SECOND", "THIRD"}) {
    slow.answers.label = label;
    std::string reported;
    ASSERT_EQ(0, held->GetLabel(reported));
    ASSERT_EQ(label, reported);
  }

  Event entered;
  Event release;
  slow.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  std::thread pause([&] { held->TargetPause(); });
  struct Cleanup {
    Event &release;
    std::thread &pause;
    ~Cleanup() {
      release.Set();
      pause.join();
    }
  } cleanup{release, pause};
  ASSERT_TRUE(entered.Wait());
  slow.ClearCalls();

  auto found = server.Find("THIRD");
  ASSERT_TRUE(found);
  EXPECT_EQ(held->ice_getIdentity(), found->ice_getIdentity());
  EXPECT_FALSE(server.Find("FIRST"));
  EXPECT_FALSE(server.Find("SECOND"));
  EXPECT_TRUE(slow.Calls().empty()) << "answered without asking the host";
}

// A new client's first requests while a host call holds the CPU: the lookup
// with its description and the typed facet's Describe both answer with what
// the host said at publication, at once and without asking it.
TEST(ServerSlowHostCall, HeldCpuIsLookedUpAndDescribedWithoutWaiting) {
  ServerFixture::Options options;
  options.extraConfig = ConfigBuilder().ServerThreads(2).Text();
  ServerFixture server(options);
  HostAnswers answers = Labelled("HELD");
  answers.siliconRevision = 7;
  answers.simulator = true;
  FakeHost slow(answers);
  ASSERT_EQ(0, server.Add(1, &slow));
  auto held = server.Find("HELD");
  ASSERT_TRUE(held);

  Event entered;
  Event release;
  slow.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { held->TargetPause(); });
  ASSERT_TRUE(entered.Wait());
  slow.ClearCalls();

  auto lookup = Ice::uncheckedCast<Karvel::Lookup::CpuLookupPrx>(
      server.Factory(), Karvel::Names::LookupFacet);
  Karvel::Lookup::CpuDescription description;
  auto found = lookup->Find("HELD", description);
  ASSERT_TRUE(found);
  EXPECT_EQ(held->ice_getIdentity(), found->ice_getIdentity());
  EXPECT_EQ(0, description.status);
  EXPECT_EQ(answers.processorId, description.processorId);
  EXPECT_EQ(7, description.siliconRevision);
  EXPECT_TRUE(description.simulator);
  EXPECT_EQ("HELD", description.label);
  EXPECT_FALSE(lookup->Find("OTHER", description));

  auto typed =
      Ice::uncheckedCast<Orvo::Mek::Wexen::TypedMemoryPrx>(held, "typed");
  int processorId = 0;
  int siliconRevision = 0;
  bool simulator = false;
  std::string label;
  EXPECT_EQ(0, typed->Describe(processorId, siliconRevision, simulator, label));
  EXPECT_EQ(answers.processorId, processorId);
  EXPECT_EQ(7, siliconRevision);
  EXPECT_EQ("HELD", label);
  EXPECT_TRUE(slow.Calls().empty()) << "answered without asking the host";
}

// The calls that wait for a busy CPU hold no dispatch thread: with two
// threads, one held in the host, many more calls wait on that CPU while the
// other CPU answers; beyond the configured number of waiters a call is
// answered -1 at once, and the waiting ones are served once the host
// returns.
TEST(ServerSlowHostCall, WaitingCallsHoldNoThreadAndTheirNumberIsBounded) {
  ServerFixture::Options options;
  options.extraConfig = ConfigBuilder()
                            .ServerThreads(2)
                            .Set("Karvel.Server.WaitingCallsPerCpu", "3")
                            .Text();
  ServerFixture server(options);
  FakeHost slow(Labelled("SLOW"));
  FakeHost other(Labelled("OTHER"));
  ASSERT_EQ(0, server.Add(1, &slow));
  ASSERT_EQ(0, server.Add(2, &other));
  auto held = server.Find("SLOW");
  auto free = server.Find("OTHER");
  ASSERT_TRUE(held && free);

  Event entered;
  Event release;
  slow.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter && !entered.IsSet()) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  ScopedThreads threads([&] { release.Set(); });
  std::vector<std::future<int>> waiting;
  waiting.push_back(held->TargetPauseAsync());
  ASSERT_TRUE(entered.Wait());
  for (int i = 0; i < 3; ++i)
    waiting.push_back(held->TargetResumeAsync());
  // The fourth waiter is one too many, and the other CPU still answers.
  EXPECT_EQ(-1, held->TargetResume());
  EXPECT_EQ(14, free->TargetResume());
  release.Set();
  for (auto &reply : waiting)
    EXPECT_NE(-1, reply.get());
}

// A call that has waited for a host adapter held by another call for more
// than a few seconds says so, once, naming its operation and the CPU: a host
// call that waits for a call to its own CPU shows in the log.
TEST(ServerSlowHostCall, LongWaitForTheHostAdapterWritesOneWarning) {
  ServerFixture::Options options;
  options.extraConfig = KarvelTest::ConfigBuilder().ServerThreads(4);
  options.traceLogging = "1";
  ServerFixture server(options);
  FakeHost slow(Labelled("CPU_W"));
  ASSERT_EQ(0, server.Add(1, &slow));
  auto held = server.Find("CPU_W");
  ASSERT_TRUE(held);

  Event entered;
  Event release;
  slow.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { held->TargetPause(); });
  ASSERT_TRUE(entered.Wait());
  threads.Start([&] {
    Orvo::Mek::Wexen::MemoryLocation location{0, 0x10};
    Orvo::Mek::Wexen::MemoryWordSeq words;
    int readLength = 0;
    held->MemoryRead(location, 4, words, readLength);
  });

  const std::string warning = "Karvel Server: MemoryRead on CPU_W has waited";
  auto warnings = [&] {
    std::size_t count = 0;
    for (const std::string &line : server.LogLines())
      if (line.find(warning) != std::string::npos && LogMarks(line) == " W   ")
        ++count;
    return count;
  };
  // The warning is the event waited for; the bound is a safety net.
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (warnings() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.Set();
  threads.JoinAll();
  EXPECT_EQ(1u, warnings());
}

} // namespace
} // namespace KarvelTest
