// SPDX-License-Identifier: MIT
// The facet "KarvelListing": every published CPU is listed, one whose host
// cannot give its label too, marked so; one held in a host call at once, as
// its host answered before, marked busy.
#include "FakeHost.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>

#include <KarvelListing.h>

#include <gtest/gtest.h>

namespace {

using Karvel::Listing::Answered;
using Karvel::Listing::LabelState;
using KarvelTest::FakeHost;
using KarvelTest::HostAnswers;

TEST(ServerCpuListing, CpusWhoseLabelCannotBeReadAreListedAndMarked) {
  KarvelTest::ServerFixture server;
  HostAnswers refusing = KarvelTest::Labelled("CPU_R");
  refusing.labelResult = -1;
  FakeHost readable(KarvelTest::Labelled("CPU_A"));
  FakeHost unreadable(refusing);
  FakeHost described(HostAnswers::WithoutCpuInfo());
  ASSERT_EQ(0, server.Add(1, &readable));
  ASSERT_EQ(0, server.Add(2, &unreadable));
  ASSERT_EQ(0, server.Add(3, &described));
  auto listing = Ice::uncheckedCast<Karvel::Listing::CpuListingPrx>(
      server.Factory()->ice_facet(Karvel::Names::ListingFacet));

  const Karvel::Listing::ListedCpuSeq cpus = listing->ListCpus();
  ASSERT_EQ(3u, cpus.size());
  EXPECT_EQ(1, cpus[0].cpu.cpuId);
  EXPECT_EQ("CPU_A", cpus[0].cpu.label);
  EXPECT_EQ(LabelState::LabelRead, cpus[0].labelState);
  EXPECT_EQ(2, cpus[1].cpu.cpuId);
  EXPECT_EQ("", cpus[1].cpu.label) << "a refused label is not shown";
  EXPECT_EQ(LabelState::LabelUnreadable, cpus[1].labelState);
  EXPECT_EQ(3, cpus[2].cpu.cpuId);
  EXPECT_EQ(LabelState::NoCpuInfo, cpus[2].labelState);

  // The older operation lists the same CPUs, without the marks.
  const Karvel::Listing::PublishedCpuSeq plain = listing->List();
  ASSERT_EQ(3u, plain.size());
  EXPECT_EQ(2, plain[1].cpuId);
  EXPECT_EQ("", plain[1].label);

  SrvRemoveTargetAdapter(&readable);
  SrvRemoveTargetAdapter(&unreadable);
  SrvRemoveTargetAdapter(&described);
  EXPECT_TRUE(listing->ListCpus().empty()) << "withdrawn CPUs are not listed";
}

// CPU_1's host is held in a pause; the same host adapter is published again
// meanwhile as cpu id 3, which therefore never answered anything. No
// listing waits for the pause, and none asks the held host.
TEST(ServerCpuListing, CpusHeldInAHostCallAreListedAtOnceAndMarkedBusy) {
  KarvelTest::ServerFixture::Options options;
  options.extraConfig = KarvelTest::ConfigBuilder().ServerThreads(4).Text();
  KarvelTest::ServerFixture server(options);
  HostAnswers answers = KarvelTest::Labelled("CPU_1");
  answers.targetType = 8716;
  answers.simulator = false;
  FakeHost held(answers);
  FakeHost free(KarvelTest::Labelled("CPU_2"));
  ASSERT_EQ(0, server.Add(1, &held));
  ASSERT_EQ(0, server.Add(2, &free));
  auto cpu = server.Find("CPU_1");
  ASSERT_TRUE(cpu);

  KarvelTest::Event entered;
  KarvelTest::Event release;
  held.SetHook([&](const std::string &operation, bool enter) {
    if (operation == "TargetPause" && enter) {
      entered.Set();
      release.Wait(std::chrono::seconds(120));
    }
  });
  KarvelTest::ScopedThreads threads([&] { release.Set(); });
  threads.Start([&] { cpu->TargetPause(); });
  ASSERT_TRUE(entered.Wait());
  ASSERT_EQ(0, server.Add(3, &held));
  held.ClearCalls();

  // A safety net against a listing that waits for the pause, not a timing
  // assertion.
  auto listing = Ice::uncheckedCast<Karvel::Listing::CpuListingPrx>(
      server.Factory()
          ->ice_facet(Karvel::Names::ListingFacet)
          ->ice_invocationTimeout(60000));
  const Karvel::Listing::CpuStateSeq cpus = listing->ListStates();
  ASSERT_EQ(3u, cpus.size());
  const Karvel::Listing::PublishedCpu &before = cpus[0].listed.cpu;
  EXPECT_EQ(Answered::AnsweredBefore, cpus[0].answered);
  EXPECT_EQ(LabelState::LabelRead, cpus[0].listed.labelState);
  EXPECT_EQ("CPU_1", before.label);
  EXPECT_EQ(8716, before.targetType) << "the type told at publication";
  EXPECT_FALSE(before.simulator);
  EXPECT_EQ(Answered::AnsweredNow, cpus[1].answered);
  EXPECT_EQ("CPU_2", cpus[1].listed.cpu.label);
  EXPECT_EQ(3, cpus[2].listed.cpu.cpuId);
  EXPECT_EQ(Answered::NeverAnswered, cpus[2].answered);
  EXPECT_EQ(LabelState::LabelUnreadable, cpus[2].listed.labelState);
  EXPECT_EQ("", cpus[2].listed.cpu.label);

  // The older operations wait no more than this one.
  const Karvel::Listing::ListedCpuSeq marked = listing->ListCpus();
  ASSERT_EQ(3u, marked.size());
  EXPECT_EQ("CPU_1", marked[0].cpu.label);
  const Karvel::Listing::PublishedCpuSeq plain = listing->List();
  ASSERT_EQ(3u, plain.size());
  EXPECT_EQ(8716, plain[0].targetType);
  EXPECT_TRUE(held.Calls().empty()) << "answered without asking the host";

  release.Set();
  threads.JoinAll();
  const Karvel::Listing::CpuStateSeq after = listing->ListStates();
  ASSERT_EQ(3u, after.size());
  for (const auto &state : after)
    EXPECT_EQ(Answered::AnsweredNow, state.answered)
        << "cpu id " << state.listed.cpu.cpuId;
  EXPECT_EQ("CPU_1", after[2].listed.cpu.label);
  SrvRemoveTargetAdapter(&held);
  SrvRemoveTargetAdapter(&free);
}

} // namespace
