// SPDX-License-Identifier: MIT
// The factory's keeping of channels, seen from inside: what holds a channel
// alive after its withdrawal, and which channels share a host's lock.
#include "FakeHost.h"

#include "server/TargetAdapterChannel.h"
#include "server/TargetAdapterFactory.h"

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <memory>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::HostLock;
using Orvo::Mek::Wexen::TargetAdapterChannel;
using Orvo::Mek::Wexen::TargetAdapterFactory;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

// Proxies that name an object and are never called.
class Proxies {
public:
  std::shared_ptr<TargetAdapterICEPrx> Make(const std::string &name) {
    return Ice::uncheckedCast<TargetAdapterICEPrx>(
        communicator->stringToProxy(name + ":tcp -h 127.0.0.1 -p 9"));
  }

private:
  Ice::CommunicatorHolder communicator{Ice::initialize()};
};

TEST(ServerFactoryKeeping, WithdrawnChannelIsReleasedByTheSearchSnapshot) {
  Proxies proxies;
  TargetAdapterFactory factory;
  FakeHost host;
  auto channel = std::make_shared<TargetAdapterChannel>(&host, 1024);
  std::weak_ptr<TargetAdapterChannel> watched = channel;
  factory.Register(1, {proxies.Make("a"), std::move(channel)});
  // A search keeps a snapshot of the registry for the searches after it.
  ASSERT_TRUE(factory.GetTargetAdapter("CPU_A", Ice::Current()));

  factory.TakeWrapping(&host);

  EXPECT_TRUE(watched.expired())
      << "the snapshot still held the withdrawn channel";
  EXPECT_FALSE(factory.GetTargetAdapter("CPU_A", Ice::Current()));
}

TEST(ServerFactoryKeeping, ChannelsOfOneHostShareOneGate) {
  TargetAdapterFactory factory;
  FakeHost host;
  FakeHost other;
  std::shared_ptr<HostLock> hostLock = factory.HostLockFor(&host);
  EXPECT_EQ(hostLock, factory.HostLockFor(&host));
  EXPECT_NE(hostLock, factory.HostLockFor(&other));

  // Once no channel holds it, a host gets a new lock.
  std::weak_ptr<HostLock> watched = hostLock;
  hostLock.reset();
  EXPECT_TRUE(watched.expired()) << "the factory keeps no lock alive";
}

} // namespace
} // namespace KarvelTest
