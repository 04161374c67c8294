// SPDX-License-Identifier: MIT
// The client's use of the typed facet, against a plain Ice peer in this
// process that serves the library's own channel and facet over a recording
// host: transfers go through the facet when the peer has it, a type change
// between two calls is seen by the next one, and a peer without it is asked
// once per connection and then served by the original two requests.
#include "ClientFixtures.h"
#include "FakeHost.h"
#include "ServantPeer.h"

#include "server/TargetAdapterChannel.h"
#include "server/TypedMemory.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KarvelClientTest;
using KarvelTest::FakeHost;
using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterChannel;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;
using Orvo::Mek::Wexen::TypedMemoryFacet;

// The library's facet, counting what reaches it.
class CountingFacet : public TypedMemoryFacet {
public:
  using TypedMemoryFacet::TypedMemoryFacet;
  void MemoryReadTypedAsync(
      MemoryLocation location, int length,
      std::function<void(int, int, const std::pair<const int *, const int *> &,
                         int)>
          response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &current) override {
    ++reads;
    TypedMemoryFacet::MemoryReadTypedAsync(location, length, response, failure,
                                           current);
  }
  void MemoryWriteTypedAsync(MemoryLocation location, int assumedType,
                             std::pair<const int *, const int *> data,
                             int length,
                             std::function<void(int, int, int)> response,
                             std::function<void(std::exception_ptr)> failure,
                             const Ice::Current &current) override {
    ++writes;
    TypedMemoryFacet::MemoryWriteTypedAsync(location, assumedType, data, length,
                                            response, failure, current);
  }
  void MemoryWriteAlignedAsync(
      MemoryLocation location, int assumedType,
      std::pair<const Ice::Byte *, const Ice::Byte *> padding,
      std::pair<const int *, const int *> data, int length,
      std::function<void(int, int, int)> response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &current) override {
    ++alignedAsked;
    // A facet from before the aligned write has no such operation.
    if (!servesAligned)
      throw Ice::OperationNotExistException(__FILE__, __LINE__);
    ++writes;
    receivedWords = data.first;
    TypedMemoryFacet::MemoryWriteAlignedAsync(location, assumedType, padding,
                                              data, length, response, failure,
                                              current);
  }
  void DescribeAsync(
      std::function<void(int, int, int, bool, const std::string &)> response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &current) override {
    ++describes;
    TypedMemoryFacet::DescribeAsync(response, failure, current);
  }
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> describes{0};
  std::atomic<int> alignedAsked{0};
  bool servesAligned = true;
  // Where the last aligned write's words were in Ice's request buffer.
  std::atomic<const int *> receivedWords{nullptr};
};

// A fake host that notes where each write's words are.
class PlacingHost : public FakeHost {
public:
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override {
    writtenFrom = buffer;
    return FakeHost::MemoryWrite(buffer, address, length, page);
  }
  std::atomic<const int *> writtenFrom{nullptr};
};

// An older facet: it serves the description and typed writes, but has no
// typed read, as Ice answers for an operation a servant does not know.
class FacetWithoutTypedRead : public CountingFacet {
public:
  using CountingFacet::CountingFacet;
  void MemoryReadTypedAsync(
      MemoryLocation, int,
      std::function<void(int, int, const std::pair<const int *, const int *> &,
                         int)>,
      std::function<void(std::exception_ptr)>,
      const Ice::Current &current) override {
    ++reads;
    throw Ice::OperationNotExistException(__FILE__, __LINE__, current.id,
                                          current.facet, current.operation);
  }
};

// Counts the requests for the facet that find no servant.
class MissingFacets : public Ice::ServantLocator {
public:
  std::shared_ptr<Ice::Object> locate(const Ice::Current &current,
                                      std::shared_ptr<void> &) override {
    if (current.facet == "typed")
      ++asked;
    return nullptr;
  }
  void finished(const Ice::Current &, const std::shared_ptr<Ice::Object> &,
                const std::shared_ptr<void> &) override {}
  void deactivate(const std::string &) override {}
  std::atomic<int> asked{0};
};

// The peer: the library's channel over a fake host, with or without the facet.
class ChannelPeer {
public:
  enum class Facet { Full, WithoutTypedRead };

  explicit ChannelPeer(bool withFacet,
                       const std::string &identity = Ice::generateUUID(),
                       Facet kind = Facet::Full)
      : port(KarvelTest::PickFreePort()) {
    host.answers.label = "CPU_1";
    host.answers.processorType = 9316; // four bytes a unit, as the target
    host.answers.targetType = 9316;
    host.answers.keepsWrites = true;
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    init.properties->setProperty("Ice.Warn.Dispatch", "0");
    init.properties->setProperty("Peer.Endpoints",
                                 KarvelTest::LoopbackEndpoint(port));
    communicator = Ice::initialize(init);
    auto adapter = communicator->createObjectAdapter("Peer");
    auto channel = std::make_shared<TargetAdapterChannel>(&host, 1u << 20);
    const Ice::Identity id = Ice::stringToIdentity(identity);
    auto cpu =
        Ice::uncheckedCast<TargetAdapterICEPrx>(adapter->add(channel, id));
    if (withFacet) {
      facet = kind == Facet::Full
                  ? std::make_shared<CountingFacet>(channel)
                  : std::make_shared<FacetWithoutTypedRead>(channel);
      adapter->addFacet(facet, id, Karvel::Names::TypedFacet);
    }
    adapter->addServantLocator(missing, "");
    adapter->add(std::make_shared<ScriptedFactory>("CPU_1", cpu),
                 Ice::stringToIdentity("TargetAdapterFactory"));
    adapter->activate();
  }
  ~ChannelPeer() { communicator->destroy(); }

  std::string ClientConfig() const {
    return KarvelTest::ConfigBuilder().FactoryProxy(port).Text();
  }

  PlacingHost host;
  std::shared_ptr<CountingFacet> facet;
  std::shared_ptr<MissingFacets> missing = std::make_shared<MissingFacets>();

private:
  int port;
  std::shared_ptr<Ice::Communicator> communicator;
};

class ClientTypedFacet : public ::testing::TestWithParam<bool> {
protected:
  void Start(bool withFacet) {
    SetTraceLevel(1);
    peer = std::make_unique<ChannelPeer>(withFacet);
    dir = std::make_unique<ClientDir>(peer->ClientConfig());
    ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
    ASSERT_NE(nullptr, adapter);
    peer->host.ClearCalls();
  }
  void TearDown() override { FreeTargetAdapter(adapter); }

  std::unique_ptr<ChannelPeer> peer;
  std::unique_ptr<ClientDir> dir;
  TargetAdapter *adapter = nullptr;
};

// With the facet or without it, the caller gets the same answers, and the
// host sees a type query before each transfer.
TEST_P(ClientTypedFacet, DescriptionIsTheSameEitherWay) {
  Start(GetParam());
  Orvo::Mek::Wexen::CpuInfo *info = nullptr;
  adapter->GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0x21C80, info->GetProcessorID());
  char label[16] = {};
  EXPECT_EQ(0, info->GetLabel(label, sizeof label));
  EXPECT_STREQ("CPU_1", label);
  if (GetParam()) {
    EXPECT_EQ(1, peer->facet->describes.load());
  }
  EXPECT_EQ(GetParam() ? 0 : 1, peer->missing->asked.load());
}

TEST_P(ClientTypedFacet, TypeChangeBetweenTwoCallsIsSeenByTheNext) {
  const bool withFacet = GetParam();
  Start(withFacet);
  ASSERT_EQ(9316, adapter->GetType());
  std::vector<int> written{0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(0, adapter->MemoryWrite(written.data(), 0x40, 4, 0));
  std::vector<int> buffer(4, -1);
  ASSERT_EQ(0, adapter->MemoryRead(buffer.data(), 0x40, 4, 0));
  EXPECT_EQ(written, buffer);

  // One byte a unit now: four units are one word.
  peer->host.answers.targetType = 1250;
  peer->host.ClearCalls();
  buffer.assign(4, -1);
  ASSERT_EQ(0, adapter->MemoryRead(buffer.data(), 0x40, 4, 0));
  EXPECT_EQ((std::vector<int>{0x11, -1, -1, -1}), buffer)
      << "copied by the new type, not the one the caller was told";
  std::vector<int> next{0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(0, adapter->MemoryWrite(next.data(), 0x40, 4, 0));
  // A typed write at the old type is refused without writing; the write
  // then goes as before, sized by the type the refusal carried.
  std::vector<std::string> calls;
  // The channel sizes its buffers by the processor type besides.
  for (const std::string &call : peer->host.Calls())
    if (call != "GetProcessorType()")
      calls.push_back(call);
  ASSERT_EQ(4u, calls.size()) << ::testing::PrintToString(calls);
  EXPECT_EQ("GetType()", calls[0]);
  EXPECT_EQ(0u, calls[1].rfind("MemoryRead(0x40,4,0,", 0)) << calls[1];
  EXPECT_EQ("GetType()", calls[2]);
  EXPECT_EQ(0u, calls[3].rfind("MemoryWrite(0x40,4,0,[0x55", 0)) << calls[3];
  EXPECT_EQ(std::string::npos, calls[3].find("0x66"))
      << "one word only: " << calls[3];

  // Growing back: a read sized by the 1250 the caller is told now is
  // refused at 9316, and copies nothing.
  ASSERT_EQ(1250, adapter->GetType());
  peer->host.answers.targetType = 9316;
  buffer.assign(4, -1);
  EXPECT_EQ(-1, adapter->MemoryRead(buffer.data(), 0x40, 4, 0));
  EXPECT_EQ((std::vector<int>{0, -1, -1, -1}), buffer);
  peer->host.ClearCalls();
  EXPECT_EQ(-1, adapter->MemoryWrite(next.data(), 0x40, 4, 0));
  for (const std::string &call : peer->host.Calls())
    EXPECT_EQ(std::string::npos, call.find("MemoryWrite"))
        << "a write the caller's buffer cannot fill sends nothing";

  // The description was read in one call, or asked of a peer without the
  // facet once, at construction: no memory call asks for the facet again.
  if (withFacet) {
    EXPECT_EQ(1, peer->facet->describes.load());
    EXPECT_EQ(3, peer->facet->reads.load());
    EXPECT_EQ(3, peer->facet->writes.load());
    EXPECT_EQ(0, peer->missing->asked.load());
  } else {
    EXPECT_EQ(1, peer->missing->asked.load())
        << "a missing facet is asked for once per connection";
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, ClientTypedFacet, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "WithFacet" : "WithoutFacet";
                         });

// Before the caller is told any type, a write has nothing to size its words
// by but a fresh query: it goes the original way, and the next, once the
// caller asked, through the facet.
TEST(ClientTypedFacetWrite, FirstWriteBeforeAnyTypeGoesTheOriginalWay) {
  SetTraceLevel(1);
  ChannelPeer peer(true);
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  std::vector<int> words{1, 2, 3, 4};
  EXPECT_EQ(0, adapter->MemoryWrite(words.data(), 0, 4, 0));
  EXPECT_EQ(0, peer.facet->writes.load());
  EXPECT_EQ(9316, adapter->GetType());
  EXPECT_EQ(0, adapter->MemoryWrite(words.data(), 0, 4, 0));
  EXPECT_EQ(1, peer.facet->writes.load());
  FreeTargetAdapter(adapter);
}

// One write of the table below: the type sizes the units.
struct PlacedWrite {
  int type;
  int units;
  int address;
};

// Words that differ in every byte from their neighbours and the last case.
std::vector<int> Pattern(std::size_t words, int seed) {
  std::vector<int> pattern(words);
  for (std::size_t i = 0; i < words; ++i)
    pattern[i] = static_cast<int>(0x9E3779B9u * static_cast<unsigned>(i + 1) ^
                                  static_cast<unsigned>(seed));
  return pattern;
}

// The identity's length moves every byte after it in the request: the
// client pads the typed write by it, so that the words sit on a word
// boundary of Ice's buffer and reach the host from there, byte for byte, at
// every unit size, odd lengths, either size of a sequence's count and any
// address.
class ClientAlignedWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(ClientAlignedWrite, WordsReachTheHostInPlaceAndWhole) {
  SetTraceLevel(1);
  ChannelPeer peer(true, GetParam());
  peer.host.answers.recordsCalls = false;
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  const std::vector<PlacedWrite> cases = {
      {1250, 1, 0},      {1250, 3, 0x41},      {1250, 5, 0x7FFF},
      {1250, 1021, 3},   {1250, 1024, 0x10},   {8716, 1, 1},
      {8716, 3, 0x40},   {8716, 509, 0x1235},  {8716, 510, 0},
      {9316, 1, 0},      {9316, 254, 0x10},    {9316, 255, 0x11},
      {9316, 256, 0x12}, {9316, 4097, 0x40000}};
  int seed = 0;
  for (const PlacedWrite &write : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << write.type << ", " << write.units << " units at "
                 << write.address);
    peer.host.answers.processorType = write.type;
    peer.host.answers.targetType = write.type;
    ASSERT_EQ(write.type, adapter->GetType());
    const std::size_t words = Karvel::TransferSize(write.type, write.units) / 4;
    std::vector<int> sent = Pattern(words, ++seed);
    ASSERT_EQ(0,
              adapter->MemoryWrite(sent.data(), write.address, write.units, 0));
    const int *received = peer.facet->receivedWords.load();
    ASSERT_NE(nullptr, received);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(received) % 4);
    EXPECT_EQ(received, peer.host.writtenFrom.load())
        << "the host got a copy, not Ice's buffer";
    std::vector<int> back(words, -1);
    ASSERT_EQ(0,
              adapter->MemoryRead(back.data(), write.address, write.units, 0));
    EXPECT_EQ(sent, back);
    peer.facet->receivedWords = nullptr;
  }
  EXPECT_EQ(static_cast<int>(cases.size()), peer.facet->writes.load());
  FreeTargetAdapter(adapter);
}

INSTANTIATE_TEST_SUITE_P(Identities, ClientAlignedWrite,
                         ::testing::Values("c", "cp", "cpu", "cpu0",
                                           Ice::generateUUID()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           return "Name" + std::to_string(info.param.size());
                         });

// A facet from before the aligned write answers that it has no such
// operation: asked once, every write goes as MemoryWriteTyped, whole.
TEST(ClientAlignedWriteFallback, FacetWithoutItIsAskedOnceThenTypedServes) {
  SetTraceLevel(1);
  ChannelPeer peer(true);
  peer.facet->servesAligned = false;
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(9316, adapter->GetType());
  for (int units : {1, 3, 300}) {
    SCOPED_TRACE(units);
    std::vector<int> sent = Pattern(static_cast<std::size_t>(units), units);
    ASSERT_EQ(0, adapter->MemoryWrite(sent.data(), 0x40, units, 0));
    std::vector<int> back(sent.size(), -1);
    ASSERT_EQ(0, adapter->MemoryRead(back.data(), 0x40, units, 0));
    EXPECT_EQ(sent, back);
  }
  EXPECT_EQ(1, peer.facet->alignedAsked.load());
  EXPECT_EQ(3, peer.facet->writes.load());
  EXPECT_EQ(0, peer.missing->asked.load());
  FreeTargetAdapter(adapter);
}

// A facet that has no typed read answers OperationNotExistException: the
// read, and every later one, goes the original way, with the same words.
TEST(ClientTypedFacetRead, FacetWithoutTheTypedReadFallsBackForReads) {
  SetTraceLevel(1);
  ChannelPeer peer(true, Ice::generateUUID(),
                   ChannelPeer::Facet::WithoutTypedRead);
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(9316, adapter->GetType());
  std::vector<int> written{0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(0, adapter->MemoryWrite(written.data(), 0x40, 4, 0));
  for (int round = 0; round < 2; ++round) {
    std::vector<int> buffer(4, -1);
    EXPECT_EQ(0, adapter->MemoryRead(buffer.data(), 0x40, 4, 0));
    EXPECT_EQ(written, buffer) << "round " << round;
  }
  EXPECT_EQ(1, peer.facet->reads.load())
      << "the facet's missing read is asked for once";
  EXPECT_EQ(0, dir.Count("Ice Exception", MarkE));
  FreeTargetAdapter(adapter);
}

// A peer that goes away after the connection fails the typed calls as it
// failed the original ones: -1 with the exception lines.
TEST(ClientTypedFacetFailure, VanishedPeerGivesMinusOneWithTheExceptionLines) {
  SetTraceLevel(1);
  auto peer = std::make_unique<ChannelPeer>(true);
  ClientDir dir(peer->ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(9316, adapter->GetType());
  peer.reset();
  std::vector<int> buffer{0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(-1, adapter->MemoryWrite(buffer.data(), 0x40, 4, 0));
  EXPECT_EQ(-1, adapter->MemoryRead(buffer.data(), 0x40, 4, 0));
  EXPECT_EQ(0, buffer[0]);
  EXPECT_EQ(1, dir.Count("Karvel: [MemoryWrite]addr:0x40  page:0  length=4  "
                         "value=0x12   Ice Exception",
                         MarkE));
  EXPECT_EQ(1, dir.Count("Karvel: [MemoryRead] addr:0x40  page:0  length=4  "
                         "value=0x0  Ice Exception.",
                         MarkE));
  FreeTargetAdapter(adapter);
}

} // namespace
