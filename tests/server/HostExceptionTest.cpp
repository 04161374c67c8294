// SPDX-License-Identifier: MIT
// A host that throws inside a dispatched call: the caller gets Ice's
// UnknownException, and the channel serves the next call as usual, so the
// throw left neither its lock held nor its call counted.
#include "FakeHost.h"
#include "OperationTable.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace KarvelTest {
namespace {

std::string OperationOf(const std::string &call) {
  return call.substr(0, call.find('('));
}

class ServerHostException : public ::testing::TestWithParam<Operation> {};

TEST_P(ServerHostException, ReachesThePeerAsUnknownAndTheChannelServesOn) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);
  const Operation &operation = GetParam();
  ASSERT_FALSE(operation.hostCalls.empty());

  // Each host call the operation makes, in turn, throws.
  for (const std::string &call : operation.hostCalls) {
    const std::string thrower = OperationOf(call);
    host.SetHook([&](const std::string &name, bool enter) {
      if (enter && name == thrower)
        throw std::runtime_error("host failure in " + name);
    });
    EXPECT_THROW(operation.invoke(*proxy), Ice::UnknownException) << thrower;
    host.SetHook(nullptr);
    EXPECT_EQ(operation.answered, operation.invoke(*proxy)) << thrower;
  }
  // The withdrawal does not wait for a call that the throw left counted.
  EXPECT_EQ(0, SrvRemoveTargetAdapter(&host));
}

INSTANTIATE_TEST_SUITE_P(ServerFifteen, ServerHostException,
                         ::testing::ValuesIn(Operations()),
                         [](const auto &info) {
                           return OperationName(info.param);
                         });

} // namespace
} // namespace KarvelTest
