// SPDX-License-Identifier: MIT
// The communicator bootstrap shared by the three sites: property defaults,
// the configuration file, proxy settings and the checked cast.
#include "ServerHarness.h"

#include "server/TargetAdapterChannel.h"
#include "server/TargetAdapterFactory.h"
#include "bootstrap/Bootstrap.h"

#include <gtest/gtest.h>

#include <atomic>

namespace KarvelTest {
namespace {

namespace Bootstrap = Karvel::Bootstrap;

// Enters a scratch directory holding `text` as the configuration file.
struct ConfigDir {
  explicit ConfigDir(const std::string &text) {
    KarvelTest::WriteFile(dir.File(Karvel::Names::ConfigFileName), text);
    dir.Enter();
  }
  KarvelTest::ScratchDir dir;
};

struct Property {
  const char *name;
  std::string fileText;
  std::string key;
  std::string value;
};

void PrintTo(const Property &row, std::ostream *out) { *out << row.name; }

class ServerBootstrapProperty : public ::testing::TestWithParam<Property> {};

TEST_P(ServerBootstrapProperty, LoadConfigurationGivesTheValue) {
  ConfigDir config(GetParam().fileText);
  const auto properties = Bootstrap::LoadConfiguration();
  EXPECT_EQ(GetParam().value, properties->getProperty(GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(
    ServerProperties, ServerBootstrapProperty,
    ::testing::Values(
        Property{"EncodingDefaultsToOneZero", "", "Ice.Default.EncodingVersion",
                 "1.0"},
        Property{"UnknownPropertyWarningsOff", "", "Ice.Warn.UnknownProperties",
                 "0"},
        Property{"FileOverridesTheEncoding",
                 "Ice.Default.EncodingVersion=1.1\n",
                 "Ice.Default.EncodingVersion", "1.1"},
        Property{"FileKeysAreLoaded",
                 "TargetAdapterFactory.Proxy=TargetAdapterFactory:tcp -h "
                 "127.0.0.1 -p 7\n",
                 "TargetAdapterFactory.Proxy",
                 "TargetAdapterFactory:tcp -h 127.0.0.1 -p 7"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerBootstrap, MissingFileThrowsTheLoadException) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  EXPECT_THROW(Bootstrap::LoadConfiguration(), Ice::FileException);
}

TEST(ServerBootstrap, CommunicatorSendsEncodingOneZero) {
  ConfigDir config("");
  const Ice::CommunicatorHolder communicator =
      Bootstrap::CreateCommunicator(Bootstrap::LoadConfiguration());
  EXPECT_EQ(Ice::Encoding_1_0,
            communicator->stringToProxy("x:tcp -h 127.0.0.1 -p 1")
                ->ice_getEncodingVersion());
}

struct ProxyText {
  const char *name;
  const char *text;
};

void PrintTo(const ProxyText &row, std::ostream *out) { *out << row.text; }

class ServerBootstrapProxy : public ::testing::TestWithParam<ProxyText> {};

TEST_P(ServerBootstrapProxy, ConfiguredProxyIsTwoWayWithoutTimeoutOrSecurity) {
  Ice::CommunicatorHolder communicator(Ice::initialize());
  const auto proxy =
      Bootstrap::ConfigureProxy(communicator->stringToProxy(GetParam().text));
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->ice_isTwoway());
  EXPECT_FALSE(proxy->ice_isSecure());
  ASSERT_FALSE(proxy->ice_getEndpoints().empty());
  for (const auto &endpoint : proxy->ice_getEndpoints())
    EXPECT_EQ(-1, endpoint->getInfo()->timeout);
}

INSTANTIATE_TEST_SUITE_P(
    ServerStrings, ServerBootstrapProxy,
    ::testing::Values(
        ProxyText{"Plain", "X:tcp -h 127.0.0.1 -p 5"},
        ProxyText{"Oneway", "X -o:tcp -h 127.0.0.1 -p 5"},
        ProxyText{"Datagram", "X -d:tcp -h 127.0.0.1 -p 5"},
        ProxyText{"SecureWithTimeout", "X -s:tcp -h 127.0.0.1 -p 5 -t 3000"},
        ProxyText{"TwoEndpointsWithTimeout",
                  "X:tcp -h 127.0.0.1 -p 5 -t 100:tcp -h 127.0.0.1 -p 6"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerBootstrap, ConfigureProxyPassesNullThrough) {
  EXPECT_EQ(nullptr, Bootstrap::ConfigureProxy(nullptr));
}

// A factory servant that notes the encoding of the requests it receives.
class EncodingWitness : public Orvo::Mek::Wexen::TargetAdapterICEFactory {
public:
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx>
  GetTargetAdapter(std::string, const Ice::Current &current) override {
    oneZero = current.encoding == Ice::Encoding_1_0;
    return nullptr;
  }
  std::atomic<bool> oneZero{false};
};

// Objects of both interfaces on a loopback port of the test's own.
class PeerServer {
public:
  PeerServer()
      : port(KarvelTest::PickFreePort()), communicator(Ice::initialize()) {
    adapter = communicator->createObjectAdapterWithEndpoints(
        "Peer", KarvelTest::LoopbackEndpoint(port));
    adapter->add(witness, Ice::stringToIdentity("TargetAdapterFactory"));
    adapter->add(
        std::make_shared<Orvo::Mek::Wexen::TargetAdapterChannel>(nullptr, 1024),
        Ice::stringToIdentity("Channel"));
    adapter->activate();
  }
  std::string Proxy(const std::string &identity, const std::string &options) {
    return identity + options + ":" + KarvelTest::LoopbackEndpoint(port);
  }
  std::shared_ptr<EncodingWitness> witness =
      std::make_shared<EncodingWitness>();

private:
  int port;
  Ice::CommunicatorHolder communicator;
  std::shared_ptr<Ice::ObjectAdapter> adapter;
};

using FactoryLookup =
    Bootstrap::KeyedObject<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx>;

FactoryLookup LookUpFactory() {
  Bootstrap::CommunicatorSet communicators;
  return Bootstrap::LookUpKeyed<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx>(
      Karvel::Names::FactoryProxyKey, communicators);
}

TEST(ServerBootstrap, KeyedLookupCastsToTheFactoryType) {
  PeerServer peer;
  ConfigDir config("TargetAdapterFactory.Proxy=" +
                   peer.Proxy("TargetAdapterFactory", " -o") + " -t 500\n");
  const FactoryLookup found = LookUpFactory();
  EXPECT_TRUE(found.configured);
  ASSERT_TRUE(found.proxy);
  EXPECT_EQ(found.holder.communicator(), found.proxy->ice_getCommunicator());
  EXPECT_TRUE(found.proxy->ice_isTwoway());
  EXPECT_FALSE(found.proxy->GetTargetAdapter("CPU_A"));
  EXPECT_TRUE(peer.witness->oneZero);
}

TEST(ServerBootstrap, KeyedLookupOfAnotherTypeGivesNull) {
  PeerServer peer;
  ConfigDir config("TargetAdapterFactory.Proxy=" + peer.Proxy("Channel", "") +
                   "\n");
  const FactoryLookup found = LookUpFactory();
  EXPECT_TRUE(found.configured);
  EXPECT_FALSE(found.proxy);
}

TEST(ServerBootstrap, KeyedLookupWithoutTheKeyIsNotConfigured) {
  ConfigDir config("TargetEventBroker.Proxy=TargetEventBroker:tcp -p 9\n");
  const FactoryLookup found = LookUpFactory();
  EXPECT_TRUE(found.holder);
  EXPECT_FALSE(found.configured);
  EXPECT_FALSE(found.proxy);
}

TEST(ServerBootstrap, FailedLookupLeavesNoCommunicatorRunning) {
  const int threadsBefore = KarvelTest::ThreadCount();
  ConfigDir config("TargetAdapterFactory.Proxy=TargetAdapterFactory:" +
                   KarvelTest::LoopbackEndpoint(KarvelTest::PickFreePort()) +
                   "\n");
  EXPECT_THROW(LookUpFactory(), Ice::ConnectionRefusedException);
  EXPECT_TRUE(KarvelTest::ThreadsSettleAtMost(threadsBefore));
}

} // namespace
} // namespace KarvelTest
