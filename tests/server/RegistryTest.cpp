// SPDX-License-Identifier: MIT
// Publishing and the label search of the factory, through the factory proxy
// from a client communicator.
#include "FakeHost.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>

#include <KarvelListing.h>
#include <KarvelLookup.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace KarvelTest {
namespace {

HostAnswers Labelled(const std::string &label, int targetType = 9321) {
  HostAnswers answers;
  answers.label = label;
  answers.targetType = targetType;
  return answers;
}

// A host whose GetLabel fails without writing.
HostAnswers Refusing(const std::string &label, int targetType) {
  HostAnswers answers = Labelled(label, targetType);
  answers.labelResult = -1;
  return answers;
}

// Which host stands behind a proxy: each test host answers GetType with a
// type of its own.
int TypeBehind(const std::shared_ptr<ChannelPrx> &proxy) {
  int type = -1;
  proxy->GetType(type);
  return type;
}

TEST(ServerRegistry, FactoryAnswersAsTheFactoryType) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto factory = server.Factory();
  ASSERT_TRUE(factory);
  EXPECT_TRUE(factory->ice_isA("::Orvo::Mek::Wexen::TargetAdapterICEFactory"));
  EXPECT_FALSE(factory->ice_isA("::Orvo::Mek::Wexen::TargetAdapterICE"));
  EXPECT_EQ("TargetAdapterFactory", factory->ice_getIdentity().name);
  // A grid's trace tools ask IceGrid for factories by this type id.
  EXPECT_EQ(Karvel::Names::FactoryTypeId,
            Orvo::Mek::Wexen::TargetAdapterICEFactory::ice_staticId());
}

// With an adapter id, the factory also answers under an identity that names
// it, so that every debugger of a grid has a well-known object of its own;
// it finds and lists the same CPUs.
TEST(ServerRegistry, FactoryWithAnAdapterIdAnswersUnderItsOwnIdentityToo) {
  ServerFixture server(
      ServerFixture::Options{"TargetAdapterFactory.AdapterId=Bench 7\n"});
  FakeHost host(Labelled("CPU_1", 1001));
  ASSERT_EQ(0, server.Add(1, &host));
  auto named = Ice::uncheckedCast<FactoryPrx>(server.Factory()->ice_identity(
      Ice::Identity{"Bench 7", Karvel::Names::FactoryName}));
  const auto cpu = named->GetTargetAdapter("CPU_1");
  ASSERT_TRUE(cpu);
  // Indirect, and no registry here: reached over the factory's endpoint.
  EXPECT_EQ(1001, TypeBehind(Ice::uncheckedCast<ChannelPrx>(
                      named->ice_identity(cpu->ice_getIdentity()))));
  auto listing = Ice::uncheckedCast<Karvel::Listing::CpuListingPrx>(
      named->ice_facet(Karvel::Names::ListingFacet));
  const Karvel::Listing::ListedCpuSeq cpus = listing->ListCpus();
  ASSERT_EQ(1u, cpus.size());
  EXPECT_EQ("CPU_1", cpus[0].cpu.label);
}

TEST(ServerRegistry, EachLabelFindsItsOwnChannel) {
  ServerFixture server;
  FakeHost first(Labelled("CPU_1", 1001));
  FakeHost second(Labelled("CPU_2", 1002));
  ASSERT_EQ(0, server.Add(1, &first));
  ASSERT_EQ(0, server.Add(2, &second));

  auto one = server.Find("CPU_1");
  auto two = server.Find("CPU_2");
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(1001, TypeBehind(one));
  EXPECT_EQ(1002, TypeBehind(two));

  // Each channel has an identity of its own, a UUID without category, and is
  // reached where the factory is.
  EXPECT_NE(one->ice_getIdentity(), two->ice_getIdentity());
  for (const auto &proxy : {one, two}) {
    EXPECT_EQ(36u, proxy->ice_getIdentity().name.size());
    EXPECT_EQ("", proxy->ice_getIdentity().category);
    EXPECT_TRUE(proxy->ice_isA("::Orvo::Mek::Wexen::TargetAdapterICE"));
    ASSERT_EQ(1u, proxy->ice_getEndpoints().size());
    auto info = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(
        proxy->ice_getEndpoints()[0]->getInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(server.Port(), info->port);
  }
}

// Label searches over CPUs published in the order given.
struct Search {
  const char *name;
  std::vector<std::pair<int, HostAnswers>> cpus;
  std::string label;
  int foundType; // 0: a null proxy
};

HostAnswers WithoutCpuInfo(int targetType) {
  HostAnswers answers;
  answers.noCpuInfo = true;
  answers.targetType = targetType;
  return answers;
}

void PrintTo(const Search &row, std::ostream *out) { *out << row.name; }

class ServerRegistrySearch : public ::testing::TestWithParam<Search> {};

TEST_P(ServerRegistrySearch, FindsTheLowestCpuIdWithTheLabel) {
  ServerFixture server;
  std::vector<std::unique_ptr<FakeHost>> hosts;
  for (const auto &cpu : GetParam().cpus) {
    hosts.push_back(std::make_unique<FakeHost>(cpu.second));
    ASSERT_EQ(0, server.Add(cpu.first, hosts.back().get()));
  }
  auto found = server.Find(GetParam().label);
  // The lookup facet finds the same CPU, or none.
  Karvel::Lookup::CpuDescription description;
  auto looked = Ice::uncheckedCast<Karvel::Lookup::CpuLookupPrx>(
                    server.Factory(), Karvel::Names::LookupFacet)
                    ->Find(GetParam().label, description);
  EXPECT_EQ(!found, !looked);
  if (found && looked)
    EXPECT_EQ(found->ice_getIdentity(), looked->ice_getIdentity());
  if (GetParam().foundType == 0) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(GetParam().foundType, TypeBehind(found));
}

INSTANTIATE_TEST_SUITE_P(
    ServerLabels, ServerRegistrySearch,
    ::testing::Values(
        Search{"UnknownLabelGivesNull",
               {{1, Labelled("CPU_1", 1001)}, {2, Labelled("CPU_2", 1002)}},
               "CPU_3",
               0},
        Search{"EmptyLabelWithoutEmptyCpuGivesNull",
               {{1, Labelled("CPU_1", 1001)}},
               "",
               0},
        Search{"EmptyLabelFindsTheCpuWithEmptyLabel",
               {{1, Labelled("CPU_1", 1001)},
                {3, Labelled("", 1003)},
                {2, Labelled("", 1002)}},
               "",
               1002},
        Search{"EmptyLabelFindsACpuWithoutCpuInfo",
               {{2, Labelled("CPU_2", 1002)}, {1, WithoutCpuInfo(1001)}},
               "",
               1001},
        // A CPU without CpuInfo keeps the label text of the one before it:
        // it counts as empty only before any readable label.
        Search{"EmptyLabelPassesACpuWithoutCpuInfoAfterALabel",
               {{1, Labelled("B", 1001)},
                {2, WithoutCpuInfo(1002)},
                {3, Labelled("", 1003)}},
               "",
               1003},
        Search{"CpuWithoutCpuInfoAfterALabelIsNotEmpty",
               {{1, Labelled("B", 1001)}, {2, WithoutCpuInfo(1002)}},
               "",
               0},
        // A label longer than the 260-byte buffer cannot be read: the CPU
        // is found by no label, the empty one included.
        Search{"LongLabelIsNotTheEmptyLabel",
               {{1, Labelled(std::string(10000, 'L'), 1001)},
                {2, Labelled("", 1002)}},
               "",
               1002},
        Search{"LongLabelIsFoundByNoLabel",
               {{1, Labelled(std::string(10000, 'L'), 1001)}},
               std::string(10000, 'L'),
               0},
        Search{"LabelOfTheBufferSizeIsTooLong",
               {{1, Labelled(std::string(260, 'L'), 1001)}},
               "",
               0},
        Search{"LongestLabelThatFitsIsFound",
               {{1, Labelled(std::string(259, 'L'), 1001)}},
               std::string(259, 'L'),
               1001},
        Search{"RefusedLabelIsNotTheEmptyLabel",
               {{1, Refusing("CPU_1", 1001)}},
               "",
               0},
        Search{"DuplicateLabelFindsTheLowerCpuId",
               {{5, Labelled("TWIN", 1005)}, {2, Labelled("TWIN", 1002)}},
               "TWIN",
               1002},
        Search{"LabelIsComparedWhole",
               {{1, Labelled("CPU_10", 1010)}, {2, Labelled("CPU_1", 1001)}},
               "CPU_1",
               1001},
        Search{"LabelIsCaseSensitive",
               {{1, Labelled("cpu_a", 1001)}},
               "CPU_A",
               0}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that throws from GetLabel is passed over: the search goes on and
// finds the next CPU, and answers for the thrower's label as if it were not
// there.
TEST(ServerRegistry, SearchPassesOverAHostThatThrows) {
  ServerFixture server;
  FakeHost thrower(Labelled("CPU_1", 1001));
  FakeHost next(Labelled("CPU_1", 1002));
  FakeHost empty(Labelled("", 1003));
  ASSERT_EQ(0, server.Add(1, &thrower));
  ASSERT_EQ(0, server.Add(2, &next));
  ASSERT_EQ(0, server.Add(3, &empty));
  thrower.SetHook([](const std::string &operation, bool enter) {
    if (enter && operation == "GetLabel")
      throw std::runtime_error("host failure");
  });

  auto found = server.Find("CPU_1");
  ASSERT_TRUE(found);
  EXPECT_EQ(1002, TypeBehind(found));
  auto foundEmpty = server.Find("");
  ASSERT_TRUE(foundEmpty);
  EXPECT_EQ(1003, TypeBehind(foundEmpty));

  // The thrower's channel still serves, and is found once it answers again.
  thrower.SetHook(nullptr);
  auto again = server.Find("CPU_1");
  ASSERT_TRUE(again);
  EXPECT_EQ(1001, TypeBehind(again));
}

TEST(ServerRegistry, SecondPublishUnderOneCpuIdReplacesTheEntry) {
  ServerFixture server;
  FakeHost oldHost(Labelled("OLD", 1001));
  FakeHost newHost(Labelled("NEW", 1002));
  ASSERT_EQ(0, server.Add(1, &oldHost));
  auto oldProxy = server.Find("OLD");
  ASSERT_TRUE(oldProxy);

  ASSERT_EQ(0, server.Add(1, &newHost));
  EXPECT_FALSE(server.Find("OLD"));
  auto newProxy = server.Find("NEW");
  ASSERT_TRUE(newProxy);
  EXPECT_EQ(1002, TypeBehind(newProxy));

  // The replaced channel is still served to whoever holds its proxy.
  oldHost.ClearCalls();
  EXPECT_EQ(1001, TypeBehind(oldProxy));
  EXPECT_EQ(std::vector<std::string>{"GetType()"}, oldHost.Calls());
}

TEST(ServerRegistry, AddedLineShowsThePointerTheCpuIdAndTheType) {
  ServerFixture::Options options;
  options.traceLogging = "1";
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(42, &host));
  // At a level above 0 the line asks the host for its type; then the
  // description the CPU is found and described by while it is busy, and the
  // type it is listed with then.
  EXPECT_EQ(
      (std::vector<std::string>{"GetCpuInfo()", "GetType()", "GetProcessorID()",
                                "GetSiliconRevision()", "IsSimulator()",
                                "GetLabel(260)", "GetType()"}),
      host.Calls());
  const std::vector<std::string> messages = ServerMessages(server.LogLines());
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"Karvel Server: initializing service",
                                      "Karvel Server: service initialized",
                                      "Karvel Server: target adapter " +
                                          PointerText(&host) +
                                          " cpu id 42 & type 9321 added"}),
            std::vector<std::string>(messages.end() - 3, messages.end()));
}

} // namespace
} // namespace KarvelTest
