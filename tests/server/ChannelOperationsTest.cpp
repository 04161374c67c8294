// SPDX-License-Identifier: MIT
// Each operation of a published channel, called from a client communicator
// over loopback TCP, against a recording host.
#include "FakeHost.h"
#include "OperationTable.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

namespace KarvelTest {
namespace {

class ServerChannelOperation : public ::testing::TestWithParam<Operation> {};

TEST_P(ServerChannelOperation, ReachesTheHostWithItsArgumentsAndAnswers) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);
  host.ClearCalls();

  EXPECT_EQ(GetParam().answered, GetParam().invoke(*proxy));
  EXPECT_EQ(GetParam().hostCalls, host.Calls());
}

INSTANTIATE_TEST_SUITE_P(ServerFifteen, ServerChannelOperation,
                         ::testing::ValuesIn(Operations()),
                         [](const auto &info) {
                           return OperationName(info.param);
                         });

TEST(ServerChannel, OperationsReachTheHostInTheOrderCalled) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);
  host.ClearCalls();

  std::vector<std::string> expected;
  // Twice round, backwards the second time, so that order is not table order
  // by accident.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < Operations().size(); ++i) {
      const Operation &operation =
          Operations()[round ? Operations().size() - 1 - i : i];
      EXPECT_EQ(operation.answered, operation.invoke(*proxy));
      expected.insert(expected.end(), operation.hostCalls.begin(),
                      operation.hostCalls.end());
    }
  }
  EXPECT_EQ(expected, host.Calls());
}

TEST(ServerChannel, PublishingAsksForTheCpuInfoOnce) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  // The trace level is 0: the "added" line is not written, so GetType is not
  // asked for it. The description is asked once, for a busy CPU's lookups,
  // and the type after it, for a busy CPU's listing.
  EXPECT_EQ((std::vector<std::string>{"GetCpuInfo()", "GetProcessorID()",
                                      "GetSiliconRevision()", "IsSimulator()",
                                      "GetLabel(260)", "GetType()"}),
            host.Calls());
}

TEST(ServerChannel, NullHostAdapterRefusesEveryOperation) {
  ServerFixture server;
  FakeHost bystander;
  ASSERT_EQ(0, server.Add(1, nullptr));
  ASSERT_EQ(0, server.Add(2, &bystander));
  // Without a CpuInfo the null channel reports the empty label.
  auto proxy = server.Find("");
  ASSERT_TRUE(proxy);
  bystander.ClearCalls();

  for (const Operation &operation : Operations()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(operation.refused, operation.invoke(*proxy));
  }
  EXPECT_TRUE(bystander.Calls().empty());
}

TEST(ServerChannel, HostWithoutCpuInfoRefusesOnlyTheCpuOperations) {
  ServerFixture server;
  HostAnswers answers;
  answers.noCpuInfo = true;
  FakeHost host(answers);
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("");
  ASSERT_TRUE(proxy);

  for (const Operation &operation : Operations()) {
    SCOPED_TRACE(operation.name);
    host.ClearCalls();
    if (operation.needsCpuInfo) {
      EXPECT_EQ(operation.refused, operation.invoke(*proxy));
      EXPECT_TRUE(host.Calls().empty());
    } else {
      EXPECT_EQ(operation.answered, operation.invoke(*proxy));
      EXPECT_EQ(operation.hostCalls, host.Calls());
    }
  }
}

TEST(ServerChannel, HostExceptionReachesTheCallerAndTheChannelGoesOn) {
  ServerFixture server;
  HostAnswers answers;
  answers.pauseThrows = true;
  FakeHost host(answers);
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);

  EXPECT_THROW(proxy->TargetPause(), Ice::UnknownException);
  EXPECT_EQ(14, proxy->TargetResume());
}

} // namespace
} // namespace KarvelTest
