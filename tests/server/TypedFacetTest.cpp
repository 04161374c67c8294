// SPDX-License-Identifier: MIT
// The "typed" facet beside each published CPU, called from a client
// communicator over loopback TCP against a recording host: each transfer
// with its type query in one request, under one hold of the host's lock.
#include "FakeHost.h"
#include "ServerHarness.h"

#include <Karvel/Karvel.h>
#include <TypedMemory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::MemoryTypeChanged;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TypedMemoryPrx;

std::shared_ptr<TypedMemoryPrx> Typed(const std::shared_ptr<ChannelPrx> &cpu) {
  return Ice::uncheckedCast<TypedMemoryPrx>(cpu, "typed");
}

std::vector<std::string> Sorted(std::vector<std::string> calls) {
  std::sort(calls.begin(), calls.end());
  return calls;
}

class ServerTypedFacet : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(0, server.Add(1, &host));
    cpu = server.Find("CPU_A");
    ASSERT_TRUE(cpu);
    typed = Typed(cpu);
    host.ClearCalls();
  }

  ServerFixture server;
  FakeHost host;
  std::shared_ptr<ChannelPrx> cpu;
  std::shared_ptr<TypedMemoryPrx> typed;
};

TEST_F(ServerTypedFacet, ReadAsksTheTypeThenReadsAndTheHostSeesTodaysCalls) {
  int type = 0;
  MemoryWordSeq data;
  int readLength = 0;
  // Family 87 (the processor type): 3 units are 6 bytes, rounded to 2 words.
  EXPECT_EQ(0, typed->MemoryReadTyped({-1, 0x40}, 3, type, data, readLength));
  EXPECT_EQ(9321, type);
  EXPECT_EQ((MemoryWordSeq{0x11A1, 0x22A2}), data);
  EXPECT_EQ(3, readLength);
  const std::vector<std::string> typedCalls = host.Calls();
  EXPECT_EQ((std::vector<std::string>{"GetProcessorType()", "GetType()",
                                      "MemoryRead(0x40,3,65535,room=2)"}),
            typedCalls);

  host.ClearCalls();
  cpu->GetType(type);
  cpu->MemoryRead({-1, 0x40}, 3, data, readLength);
  EXPECT_EQ(Sorted(host.Calls()), Sorted(typedCalls));
}

TEST_F(ServerTypedFacet, FailedReadCarriesTheTypeAndNoWords) {
  host.answers.memoryReadResult = 21;
  int type = 0;
  MemoryWordSeq data{1, 2, 3};
  int readLength = 7;
  EXPECT_EQ(21, typed->MemoryReadTyped({0, 0}, 2, type, data, readLength));
  EXPECT_EQ(9321, type);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(0, readLength);
}

TEST_F(ServerTypedFacet, WriteAtTheAssumedTypeReachesTheHost) {
  host.answers.memoryWriteResult = 17;
  const std::vector<int> words{0x5A, 0x6B};
  int type = 0;
  int written = 0;
  EXPECT_EQ(17, typed->MemoryWriteTyped({2, 0x80}, 9321,
                                        {words.data(), words.data() + 2}, 3,
                                        type, written));
  EXPECT_EQ(9321, type);
  EXPECT_EQ(3, written);
  EXPECT_EQ((std::vector<std::string>{"GetProcessorType()", "GetType()",
                                      "MemoryWrite(0x80,3,2,[0x5a,0x6b])"}),
            host.Calls());
}

// A type that moved since the caller sized its words: refused with a status
// of its own and the type found, and the host's memory is not touched.
TEST_F(ServerTypedFacet, WriteAtAnotherTypeIsRefusedAndWritesNothing) {
  const std::vector<int> words{0x5A, 0x6B};
  int type = 0;
  int written = 0;
  EXPECT_EQ(MemoryTypeChanged,
            typed->MemoryWriteTyped({0, 0x80}, 1250,
                                    {words.data(), words.data() + 2}, 3, type,
                                    written));
  EXPECT_EQ(9321, type);
  EXPECT_EQ(0, written);
  EXPECT_EQ((std::vector<std::string>{"GetProcessorType()", "GetType()"}),
            host.Calls());
}

// The aligned write is the typed write with filler bytes before the words:
// whatever they hold and however many there are, the host gets the words,
// and a moved type still refuses.
TEST_F(ServerTypedFacet, AlignedWriteIgnoresItsPaddingAndChecksTheType) {
  const std::vector<int> words{0x5A, 0x6B};
  const std::vector<Ice::Byte> filler{0xFF, 0x01, 0x7F, 0x80};
  for (std::size_t padding = 0; padding < filler.size(); ++padding) {
    SCOPED_TRACE(padding);
    host.ClearCalls();
    int type = 0;
    int written = 0;
    EXPECT_EQ(0, typed->MemoryWriteAligned(
                     {2, 0x80}, 9321, {filler.data(), filler.data() + padding},
                     {words.data(), words.data() + 2}, 3, type, written));
    EXPECT_EQ(9321, type);
    EXPECT_EQ(3, written);
    EXPECT_EQ((std::vector<std::string>{"GetProcessorType()", "GetType()",
                                        "MemoryWrite(0x80,3,2,[0x5a,0x6b])"}),
              host.Calls());

    host.ClearCalls();
    EXPECT_EQ(MemoryTypeChanged,
              typed->MemoryWriteAligned(
                  {2, 0x80}, 1250, {filler.data(), filler.data() + padding},
                  {words.data(), words.data() + 2}, 3, type, written));
    EXPECT_EQ(9321, type);
    EXPECT_EQ(0, written);
    EXPECT_EQ((std::vector<std::string>{"GetProcessorType()", "GetType()"}),
              host.Calls());
  }
}

// The type is asked at each call: a change between two calls is seen by the
// next one.
TEST_F(ServerTypedFacet, TypeChangeBetweenCallsIsSeenByTheNext) {
  int type = 0;
  MemoryWordSeq data;
  int readLength = 0;
  ASSERT_EQ(0, typed->MemoryReadTyped({0, 0}, 1, type, data, readLength));
  EXPECT_EQ(9321, type);
  host.answers.targetType = 1250;
  ASSERT_EQ(0, typed->MemoryReadTyped({0, 0}, 1, type, data, readLength));
  EXPECT_EQ(1250, type);
  const std::vector<int> words{1};
  int written = 0;
  EXPECT_EQ(MemoryTypeChanged,
            typed->MemoryWriteTyped({0, 0}, 9321,
                                    {words.data(), words.data() + 1}, 1, type,
                                    written));
  EXPECT_EQ(1250, type);
}

// Held inside the typed read's type query, another read of the same host
// gets as far as its sizing question (asked outside the lock) and then waits
// until the typed read's transfer has left the host.
TEST(ServerTypedFacetLock, TypeQueryAndTransferAreOneHoldOfTheLock) {
  ServerFixture::Options options;
  options.extraConfig = ConfigBuilder().ServerThreads(3).Text();
  ServerFixture server(options);
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  auto cpu = server.Find("CPU_A");
  ASSERT_TRUE(cpu);
  auto typed = Typed(cpu);

  Event held;
  Event release;
  Event otherAsked;
  std::atomic<int> typedThread{0};
  std::atomic<bool> typedInside{false};
  std::atomic<bool> overlapped{false};
  host.SetHook([&](const std::string &operation, bool enter) {
    const int self = static_cast<int>(ThreadId());
    if (operation == "GetType" && enter && typedThread == 0) {
      typedThread = self;
      typedInside = true;
      held.Set();
      release.Wait();
      return;
    }
    if (self == typedThread) {
      if (operation == "MemoryRead" && !enter)
        typedInside = false;
      return;
    }
    if (operation == "GetProcessorType" && enter && typedThread != 0)
      otherAsked.Set();
    if (operation == "MemoryRead" && enter && typedInside)
      overlapped = true;
  });
  auto read = std::async(std::launch::async, [&] {
    int type = 0;
    MemoryWordSeq data;
    int readLength = 0;
    return typed->MemoryReadTyped({0, 0}, 1, type, data, readLength);
  });
  ASSERT_TRUE(held.Wait());
  auto other = cpu->MemoryReadAsync({0, 0}, 1);
  ASSERT_TRUE(otherAsked.Wait());
  release.Set();
  EXPECT_EQ(0, read.get());
  EXPECT_EQ(0, other.get().returnValue);
  EXPECT_FALSE(overlapped);
}

// One call for what a new client reads of the CPU: the same answers and the
// same host calls as the four operations.
TEST_F(ServerTypedFacet, DescribeAnswersAsTheFourOperationsDo) {
  int id = 0, revision = 0;
  bool simulator = false;
  std::string label;
  EXPECT_EQ(0, typed->Describe(id, revision, simulator, label));
  const std::vector<std::string> typedCalls = host.Calls();
  int expectedId = 0, expectedRevision = 0;
  bool expectedSimulator = false;
  std::string expectedLabel;
  host.ClearCalls();
  cpu->GetProcessorID(expectedId);
  cpu->GetSiliconRevision(expectedRevision);
  cpu->IsSimulator(expectedSimulator);
  cpu->GetLabel(expectedLabel);
  EXPECT_EQ(expectedId, id);
  EXPECT_EQ(expectedRevision, revision);
  EXPECT_EQ(expectedSimulator, simulator);
  EXPECT_EQ("CPU_A", label);
  EXPECT_EQ(host.Calls(), typedCalls);
}

TEST_F(ServerTypedFacet, WithdrawnCpuHasNoFacetEither) {
  ASSERT_EQ(0, SrvRemoveTargetAdapter(&host));
  int type = 0;
  MemoryWordSeq data;
  int readLength = 0;
  EXPECT_THROW(typed->MemoryReadTyped({0, 0}, 1, type, data, readLength),
               Ice::ObjectNotExistException);
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(ServerTypedFacet, TheCpuObjectItselfIsUnchanged) {
  EXPECT_EQ((std::vector<std::string>{"::Ice::Object",
                                      "::Orvo::Mek::Wexen::TargetAdapterICE"}),
            cpu->ice_ids());
  EXPECT_EQ((std::vector<std::string>{"::Ice::Object",
                                      "::Orvo::Mek::Wexen::TypedMemory"}),
            typed->ice_ids());
}

} // namespace
} // namespace KarvelTest
