// SPDX-License-Identifier: MIT
// The facet "KarvelListing": every published CPU is listed, one whose host
// cannot give its label too, marked so.
#include "FakeHost.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>

#include <KarvelListing.h>

#include <gtest/gtest.h>

namespace {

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

} // namespace
