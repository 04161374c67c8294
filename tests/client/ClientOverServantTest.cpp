// SPDX-License-Identifier: MIT
// The client role against a plain Ice peer in this process: what the client
// sends, what it copies back, and what it answers when the peer fails. The
// client is always made by NewTargetAdapter through the peer's factory.
#include "ClientFixtures.h"
#include "Expectations.h"
#include "ServantPeer.h"

#include "client/TargetAdapterClient.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KarvelClientTest;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterClient;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The queries that creating a client sends, in this order. CallsSinceConstruction drops as many
// entries as this list has, so a change in what the constructor asks must be made here too.
const std::vector<std::string> ConstructionCalls{
    "GetProcessorID", "GetSiliconRevision", "IsSimulator", "GetLabel"};

// Start builds the peer first, because the client's configuration text comes from it, then the
// directory that holds the text, and last the adapter. Tests fill a TargetScript, call Start, use
// the adapter and then look at what the peer recorded.
class ClientOverServant : public ::testing::Test {
protected:
  void Start(TargetScript script = {}, int traceLevel = 1) {
    SetTraceLevel(traceLevel);
    // Copied before the script is moved into the peer; afterwards script.label could no longer be
    // relied on.
    const std::string label = script.label;
    peer = std::make_unique<ServantPeer>(std::move(script));
    dir = std::make_unique<ClientDir>(peer->ClientConfig());
    ASSERT_EQ(0, NewTargetAdapter(label.c_str(), &adapter));
    ASSERT_NE(nullptr, adapter);
  }

  // Members are destroyed after TearDown, so the adapter is freed while the peer and the log
  // directory still exist.
  void TearDown() override { FreeTargetAdapter(adapter); }

  /// The operations the target received after construction.
  std::vector<std::string> CallsSinceConstruction() const {
    // Works on a copy of the record. It needs a construction that succeeded, since with fewer
    // calls than ConstructionCalls the erase would run past the end.
    std::vector<std::string> calls = peer->Target().Calls();
    calls.erase(calls.begin(), calls.begin() + ConstructionCalls.size());
    return calls;
  }

  std::unique_ptr<ServantPeer> peer;
  std::unique_ptr<ClientDir> dir;
  TargetAdapter *adapter = nullptr;
};

TEST_F(ClientOverServant, ReadsTheDescriptionOnceAndServesItLocally) {
  TargetScript script;
  script.label = "DSP_7";
  script.processorId = 0x21C80 | 0x7; // bits 0 to 2 are not carried
  script.siliconRevision = 9;
  script.simulator = true;
  Start(script);
  // The whole record so far, so creation asked for the four values once and for nothing else, not
  // even the target type.
  EXPECT_THAT(peer->Target().Calls(), ElementsAreArray(ConstructionCalls));

  CpuInfo *first = nullptr;
  CpuInfo *second = nullptr;
  adapter->GetCpuInfo(&first);
  adapter->GetCpuInfo(&second);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(0x21C80, first->GetProcessorID());
  // Worked out from the id: middle field 0x87 and low field 16 give 8700 + 16.
  EXPECT_EQ(8716, first->GetProcessorType());
  char label[16];
  // "DSP_7" needs 5 characters and a terminator. A size of 6 is just enough, and 5 is refused with
  // -1 rather than cut short.
  EXPECT_EQ(0, first->GetLabel(label, 6));
  EXPECT_STREQ("DSP_7", label);
  EXPECT_EQ(-1, first->GetLabel(label, 5));
  // The revision and the simulator flag are not part of the CpuInfo interface, so the test goes to
  // the concrete class to see that they were stored as well.
  auto *local = dynamic_cast<Orvo::Mek::Wexen::KarvelCpuInfo *>(first);
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(9, local->SiliconRevision());
  EXPECT_TRUE(local->Simulator());

  EXPECT_TRUE(CallsSinceConstruction().empty())
      << "the description costs no remote call";
}

struct WireType {
  int idMiddle;
  int idLow;
  int processorType;
};

void PrintTo(const WireType &row, std::ostream *out) {
  *out << "middle " << row.idMiddle << " low " << row.idLow;
}

class ClientOverServantType : public ClientOverServant,
                              public ::testing::WithParamInterface<WireType> {};

// Runs the type rule through a real connection: the peer sends an id built from the row's fields,
// and the client must work out the type from it by itself.
TEST_P(ClientOverServantType, DerivesTheProcessorTypeFromTheId) {
  TargetScript script;
  // The first field, 0x155, is the same for all rows. It has to come back in the id and must have
  // no influence on the type.
  script.processorId = Karvel::RebuildProcessorId(
      {0x155, GetParam().idMiddle, GetParam().idLow});
  Start(script);
  CpuInfo *info = nullptr;
  adapter->GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(GetParam().processorType, info->GetProcessorType());
  EXPECT_EQ(script.processorId, info->GetProcessorID());
}

// With middle field 0x87, a low field of 16 is added to 8700, while 110 has three digits and gives
// 8700 * 10 + 110. Middle fields 0x2A and 0xC start from 2 and 0, so their rows give 2 + 0 and 0 +
// 33.
INSTANTIATE_TEST_SUITE_P(
    ClientExamples, ClientOverServantType,
    ::testing::Values(WireType{0x87, 16, 8716}, WireType{0x86, 0, 8600},
                      WireType{6, 0, 6000}, WireType{0x2A, 0, 2},
                      WireType{0x87, 110, 87110}, WireType{0xC, 33, 33}));

// The last field is the number of 32-bit words that must reach the peer, not the number of units.
struct WriteSize {
  int targetType;
  int length;
  std::size_t words;
};

void PrintTo(const WriteSize &row, std::ostream *out) {
  *out << "type " << row.targetType << " length " << row.length;
}

class ClientOverServantWrite : public ClientOverServant,
                               public ::testing::WithParamInterface<WriteSize> {
};

TEST_P(ClientOverServantWrite, SendsTheWordsOfItsOwnTransferSize) {
  TargetScript script;
  script.targetType = GetParam().targetType;
  script.status = 5; // the host's status passes through unchanged
  Start(script);
  // Eight words are more than any row sends, each with a different value, so a client that sent
  // too many or started at the wrong place would be noticed.
  int buffer[8];
  for (int i = 0; i < 8; ++i)
    buffer[i] = static_cast<int>(0x11111111u * static_cast<unsigned>(i + 1));

  EXPECT_EQ(5, adapter->MemoryWrite(buffer, 0x1000, GetParam().length, 7));

  const TargetRecord record = peer->Target().Record();
  // The type is asked for first, because the number of words to send depends on its unit size.
  EXPECT_THAT(CallsSinceConstruction(), ElementsAre("GetType", "MemoryWrite"));
  EXPECT_THAT(record.written,
              ElementsAreArray(buffer, buffer + GetParam().words));
  // The length travels as the caller gave it, even -3; it is the word count that is rounded and
  // kept to at least one.
  EXPECT_EQ(GetParam().length, record.length);
  EXPECT_EQ(7, record.location.page);
  EXPECT_EQ(0x1000, record.location.address);
}

// Five one-byte units are 5 bytes and three two-byte units are 6, so both need two words. Two
// four-byte units fill two words and three fill three. The negative length still sends one word.
INSTANTIATE_TEST_SUITE_P(ClientSizes, ClientOverServantWrite,
                         ::testing::Values(WriteSize{1250, 5, 2},  // 1 byte
                                           WriteSize{8716, 3, 2},  // 2 bytes
                                           WriteSize{87110, 3, 2}, // 5 digits
                                           WriteSize{9316, 2, 2},  // 4 bytes
                                           WriteSize{9716, 3, 3},
                                           WriteSize{1250, -3, 1}));

TEST_F(ClientOverServant, MemoryWriteOfLengthZeroSendsOneWord) {
  Start();
  int buffer[2] = {0x0BADF00D, 0x12345678};
  // One word goes out although the length is 0, so even then the caller's buffer must hold a
  // readable word.
  EXPECT_EQ(0, adapter->MemoryWrite(buffer, 0x20, 0, 0));
  const TargetRecord record = peer->Target().Record();
  EXPECT_THAT(record.written, ElementsAre(0x0BADF00D));
  EXPECT_EQ(0, record.length);
}

// 0xFFFF read as a signed 16-bit number is -1, and both the peer and the log line show it that
// way. Level 6 is needed for the line to be written.
TEST_F(ClientOverServant, PageTravelsAsItsLow16Bits) {
  Start({}, 6);
  int buffer[1] = {0x77};
  EXPECT_EQ(0, adapter->MemoryWrite(buffer, 0x1000, 0, 0xFFFF));
  EXPECT_EQ(-1, peer->Target().Record().location.page);
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryWrite] addr:0x1000  page:-1  "
                          "length=0  value=0x77",
                          MarkM));
}

// The last field is the smaller of two counts: the words that the length needs by the client's own
// reckoning, and the words that the peer sent.
struct ReadCopy {
  int targetType;
  int length;
  MemoryWordSeq reply;
  std::size_t copied;
};

void PrintTo(const ReadCopy &row, std::ostream *out) {
  *out << "type " << row.targetType << " length " << row.length << " reply "
       << row.reply.size() << " words";
}

class ClientOverServantRead : public ClientOverServant,
                              public ::testing::WithParamInterface<ReadCopy> {};

// The peer decides how long its reply is, but the caller's buffer was sized by type and length. A
// longer reply must therefore be cut to that size, or it would overwrite the caller's memory.
TEST_P(ClientOverServantRead, CopiesNoMoreThanItsOwnTransferSize) {
  TargetScript script;
  script.targetType = GetParam().targetType;
  script.readReply = GetParam().reply;
  script.status = 2; // the copy happens whatever the status
  Start(script);
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), sentinel);

  EXPECT_EQ(2, adapter->MemoryRead(buffer, 0x300, GetParam().length, 1));

  EXPECT_THAT(CallsSinceConstruction(), ElementsAre("GetType", "MemoryRead"));
  const std::size_t copied = GetParam().copied;
  for (std::size_t i = 0; i < copied; ++i)
    EXPECT_EQ(GetParam().reply[i], buffer[i]) << "word " << i;
  // An empty reply still changes the buffer, because its first word is set to 0 before anything is
  // sent.
  if (copied == 0) {
    EXPECT_EQ(0, buffer[0]) << "the first word is cleared before the call";
  }
  // Starts at 1 when nothing was copied, since word 0 no longer holds the sentinel in that case.
  for (std::size_t i = std::max<std::size_t>(copied, 1); i < 8; ++i)
    EXPECT_EQ(sentinel, buffer[i]) << "word " << i << " is past the copy";
  EXPECT_EQ(GetParam().length, peer->Target().Record().length);
}

// Ten one-byte units are 10 bytes, rounded to 12, so three of five words are taken. For 9316 a
// single unit is one word, so one of three is taken. With a reply of one word for 8716 the second
// word stays untouched.
INSTANTIATE_TEST_SUITE_P(
    ClientLimits, ClientOverServantRead,
    ::testing::Values(
        // Family 87, length 3: 8 bytes, two words, however many arrive.
        ReadCopy{8716, 3, {1, 2, 3, 4, 5, 6}, 2}, ReadCopy{8716, 3, {1, 2}, 2},
        // Fewer than asked for: only what arrived.
        ReadCopy{8716, 3, {9}, 1}, ReadCopy{9316, 1, {7, 8, 9}, 1},
        ReadCopy{1250, 10, {1, 2, 3, 4, 5}, 3}, ReadCopy{8716, 0, {}, 0}));

// Memory reads send the type query and the transfer together instead of waiting for the type
// first. The peer holds back its type until it has seen the read, so a client that sent them one
// after the other could not finish in the normal way.
TEST_F(ClientOverServant, ReadSendsTheTransferBeforeTheTypeReplies) {
  TargetScript script;
  script.targetType = 8716;
  script.readReply = {1, 2, 3, 4, 5};
  // The read's reply now comes first: the words wait for the type's bound.
  script.typeWaitsForRead = true;
  Start(script);
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[4] = {sentinel, sentinel, sentinel, sentinel};

  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0x300, 3, 1));

  EXPECT_TRUE(peer->Target().TypeSawRead())
      << "the transfer was sent before the type's reply came";
  // Five words had arrived before the size was known, yet three units of two bytes allow only two
  // of them into the buffer.
  EXPECT_THAT(buffer, ElementsAre(1, 2, sentinel, sentinel));
}

// The set holds the names of the operations that the peer fails; the name labels the row in the
// test output.
struct ReadFailure {
  const char *name;
  std::set<std::string> failing;
};

void PrintTo(const ReadFailure &row, std::ostream *out) { *out << row.name; }

class ClientOverServantReadFailure
    : public ClientOverServant,
      public ::testing::WithParamInterface<ReadFailure> {};

// With both requests already sent, either can fail while the other succeeds. The data is of no use
// without the type that limits it, so even a good reply to the transfer is dropped if the type
// query fails.
TEST_P(ClientOverServantReadFailure, EitherCallFailingGivesMinusOne) {
  TargetScript script;
  script.readReply = {0x11, 0x22, 0x33};
  script.failing = GetParam().failing;
  Start(script, 6);
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[4] = {sentinel, sentinel, sentinel, sentinel};

  EXPECT_EQ(-1, adapter->MemoryRead(buffer, 0x40, 3, 2));

  EXPECT_THAT(CallsSinceConstruction(), ElementsAre("GetType", "MemoryRead"))
      << "both requests went out";
  EXPECT_THAT(buffer, ElementsAre(0, sentinel, sentinel, sentinel))
      << "nothing is copied, whichever call failed";
  // A failed read writes two lines at this level: this one marked E for the exception and, below,
  // the ordinary one marked M. Both show value 0x0, as the first word was cleared and nothing was
  // copied over it.
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryRead] addr:0x40  page:2  length=3  "
                          "value=0x0  Ice Exception.",
                          MarkE));
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryRead] addr:0x40  page:2  length=3  "
                          "value=0x0",
                          MarkM));
  // The client logs the type when its reply arrives, so the line is missing exactly in the rows
  // where GetType itself fails.
  const int typeLines = GetParam().failing.count("GetType") ? 0 : 1;
  EXPECT_EQ(typeLines, dir->Count("Karvel: got type  8716", MarkM));
}

// The third row makes sure that two failures at once are still reported as one, with a single line
// marked E.
INSTANTIATE_TEST_SUITE_P(
    ClientPaths, ClientOverServantReadFailure,
    ::testing::Values(ReadFailure{"GetType", {"GetType"}},
                      ReadFailure{"MemoryRead", {"MemoryRead"}},
                      ReadFailure{"both", {"GetType", "MemoryRead"}}),
    [](const ::testing::TestParamInfo<ReadFailure> &info) {
      return std::string(info.param.name);
    });

// A channel that refuses the type query (retired while the transfer, already
// dispatched on another thread, went through) answers -1 with type 0. The
// read fails rather than copy by type 0's one-byte units.
TEST_F(ClientOverServant, RefusedTypeQueryFailsTheReadItCameWith) {
  TargetScript script;
  script.targetType = 0;
  script.typeStatus = -1;
  script.readReply = {0x11, 0x22, 0x33};
  Start(script, 6);
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[4] = {sentinel, sentinel, sentinel, sentinel};

  // Type 0 would mean one byte a unit, so three units would be one word and 0x11 would be copied.
  // Failing the read keeps a refusal from passing for a very short success.
  EXPECT_EQ(-1, adapter->MemoryRead(buffer, 0x40, 3, 2));

  EXPECT_THAT(buffer, ElementsAre(0, sentinel, sentinel, sentinel));
  // The line has a text of its own, so that the log tells a refused type from an Ice exception.
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryRead] addr:0x40  page:2  length=3  "
                          "refused: the type the CPU gave does not fit the "
                          "buffer, or it gave none",
                          MarkE));
  EXPECT_EQ(0, dir->Count("Ice Exception.", MarkE))
      << "no Ice exception happened";
}

// With a type reported before, the refused query's read is bounded by it.
TEST_F(ClientOverServant, RefusedTypeQueryFallsBackToTheTypeLastReported) {
  TargetScript script;
  // The peer gives the entries of earlierTypes first, one for each type query, and then
  // targetType. The GetType below takes 8716, which leaves the refusal for the query inside the
  // read.
  script.earlierTypes = {8716};
  script.targetType = 0;
  script.typeStatus = -1;
  script.readReply = {0x11, 0x22, 0x33};
  Start(script, 6);
  ASSERT_EQ(8716, adapter->GetType());
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[4] = {sentinel, sentinel, sentinel, sentinel};

  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0x40, 3, 2));

  // Type 8716 still applies: three units of two bytes are 6 bytes, rounded to 8, so two of the
  // three words are copied.
  EXPECT_THAT(buffer, ElementsAre(0x11, 0x22, sentinel, sentinel));
}

// A peer whose GetType answers a status beside its type: the status is
// ignored, as the client's own GetType ignores it, and the read goes through
// bounded by that type. Only -1 with type 0 is a refusal.
class ClientOverServantTypeStatus : public ClientOverServant,
                                    public ::testing::WithParamInterface<int> {
};

// The script leaves the type at its default of 8716 and varies the status beside it. Even -1 is no
// refusal here, because the type that comes with it is not 0.
TEST_P(ClientOverServantTypeStatus, PipelinedReadIgnoresTheTypeStatus) {
  TargetScript script;
  script.typeStatus = GetParam();
  script.readReply = {0x11, 0x22, 0x33};
  Start(script, 6);
  constexpr int sentinel = static_cast<int>(0xCDCDCDCD);
  int buffer[4] = {sentinel, sentinel, sentinel, sentinel};

  // Type 8716 is two bytes a unit: 3 units are 2 words.
  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0x40, 3, 2));

  EXPECT_THAT(buffer, ElementsAre(0x11, 0x22, sentinel, sentinel));
  EXPECT_EQ(0, dir->CountPrefix("Karvel: [MemoryRead] addr:0x40  page:2  "
                                "length=3  value=0x11  Ice Exception"));
  EXPECT_EQ(8716, adapter->GetType());
}

// The row with 9316 uses a status that looks like a type code, which would show if the client took
// one value for the other.
INSTANTIATE_TEST_SUITE_P(ClientStatuses, ClientOverServantTypeStatus,
                         ::testing::Values(-1, 1, -5, 9316),
                         [](const ::testing::TestParamInfo<int> &info) {
                           // GoogleTest allows no minus sign in a test name, so -5 becomes Minus5
                           // and 9316 becomes Plus9316.
                           const int status = info.param;
                           return (status < 0 ? "Minus" : "Plus") +
                                  std::to_string(status < 0 ? -status : status);
                         });

// A target whose type changes after the caller sized its buffer by GetType.
struct TypeChange {
  const char *name;
  bool write;
  int told;   // what the caller's GetType got
  int later;  // what the memory operation's own query gets
  int length; // units
  // True if the size by the later type fits into the words that the caller provided by the type it
  // was told.
  bool admitted;
};

void PrintTo(const TypeChange &row, std::ostream *out) { *out << row.name; }

class ClientOverServantTypeChange
    : public ClientOverServant,
      public ::testing::WithParamInterface<TypeChange> {};

// The caller sizes its buffer by GetType, and the operation then asks for the type again. If the
// second answer needs more room than the first, going ahead would read or write past the caller's
// buffer, so the client must refuse.
TEST_P(ClientOverServantTypeChange, NeverMovesMoreThanTheCallerWasTold) {
  const TypeChange &change = GetParam();
  TargetScript script;
  script.earlierTypes = {change.told};
  script.targetType = change.later;
  script.readReply = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
  Start(script);
  ASSERT_EQ(change.told, adapter->GetType());

  // The caller's words, sized by what it was told, between guard words.
  constexpr int guard = static_cast<int>(0x6B6B6B6B);
  const std::size_t words =
      Karvel::TransferSize(change.told, change.length) / 4;
  // One guard word on each side of the caller's words; buffer points just behind the first.
  std::vector<int> area(words + 2, guard);
  int *buffer = area.data() + 1;
  // The values differ from those of the reply, so words that were copied in can be told from words
  // that were left alone.
  for (std::size_t i = 0; i < words; ++i)
    buffer[i] = static_cast<int>(0x100 + i);

  const int status = change.write
                         ? adapter->MemoryWrite(buffer, 0x80, change.length, 0)
                         : adapter->MemoryRead(buffer, 0x80, change.length, 0);

  EXPECT_EQ(guard, area.front());
  EXPECT_EQ(guard, area.back()) << "nothing written past the caller's words";
  const std::string operation = change.write ? "MemoryWrite" : "MemoryRead";
  const std::vector<std::string> calls = CallsSinceConstruction();
  // Looks for the operation by name, as the type queries are in the record too.
  const bool sent =
      std::find(calls.begin(), calls.end(), operation) != calls.end();
  // Reads and writes are refused at different points. A write waits for the type and is held back
  // altogether, while a read has already been sent along with the type query, so there only the
  // copy is left out.
  if (!change.admitted) {
    EXPECT_EQ(-1, status);
    EXPECT_EQ(1, dir->CountPrefix("Karvel: [" + operation + "]"))
        << "the exception line, and no other at this level";
    if (change.write)
      EXPECT_FALSE(sent) << "nothing is sent";
    else
      EXPECT_EQ(0, buffer[0]) << "nothing is copied";
    return;
  }
  EXPECT_EQ(0, status);
  // What is moved follows the later type. In ReadShrinks the caller has four words for 9316, but
  // four units of 1250 are 4 bytes, so one word is copied and the other three are not checked.
  const std::size_t moved =
      Karvel::TransferSize(change.later, change.length) / 4;
  if (change.write)
    EXPECT_THAT(peer->Target().Record().written,
                ElementsAreArray(buffer, buffer + moved));
  else
    EXPECT_THAT(std::vector<int>(buffer, buffer + moved),
                ElementsAreArray(script.readReply.begin(),
                                 script.readReply.begin() + moved));
  EXPECT_EQ(0, dir->CountPrefix("Karvel: [" + operation + "]"));
}

// Told 1250, four units are one word, and by 9316 they would be four, so both rows that grow this
// way are refused. From 8716 to 9716, three units grow from two words to three.
INSTANTIATE_TEST_SUITE_P(
    ClientCases, ClientOverServantTypeChange,
    ::testing::Values(
        // 1 byte per unit, then 4: 4 units grow from one word to four.
        TypeChange{"ReadGrows", false, 1250, 9316, 4, false},
        TypeChange{"WriteGrows", true, 1250, 9316, 4, false},
        // 2 bytes, then 4.
        TypeChange{"ReadGrowsFrom2", false, 8716, 9716, 3, false},
        // Smaller, or the same size by another code: moved as usual.
        TypeChange{"ReadShrinks", false, 9316, 1250, 4, true},
        TypeChange{"WriteShrinks", true, 9316, 8716, 4, true},
        TypeChange{"ReadSameSize", false, 9316, 9716, 4, true},
        // Length 1 is one word whatever the unit.
        TypeChange{"WriteOneUnit", true, 1250, 9316, 1, true}),
    [](const ::testing::TestParamInfo<TypeChange> &info) {
      return std::string(info.param.name);
    });

TEST_F(ClientOverServant, TheLastReportedTypeBoundsTheNextTransfer) {
  TargetScript script;
  // A read sets the type it went through with, then GetType moves it on.
  script.earlierTypes = {9316, 1250, 9316};
  script.targetType = 9316;
  script.readReply = {1, 2, 3, 4};
  Start(script);
  int buffer[4] = {};

  // No type has been reported yet, so there is nothing to compare with, and the type that this
  // read gets becomes the limit for the next one.
  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0, 4, 0)) << "first answer sets it";
  EXPECT_EQ(1250, adapter->GetType());
  // By 1250 four units are 4 bytes, but this query answers 9316, which needs 16. The read is
  // refused although the buffer here would be large enough, since the client knows nothing but
  // what it reported.
  EXPECT_EQ(-1, adapter->MemoryRead(buffer, 0, 4, 0)) << "9316 after 1250";
  // Asking for the type again is how a caller recovers: the answer becomes the new limit, and the
  // same read then succeeds.
  EXPECT_EQ(9316, adapter->GetType()) << "the caller is told, and resizes";
  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0, 4, 0));
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4));
}

// The caller was told 9316 and sized by it. A type seen only inside one of
// its memory operations (1200, smaller, so admitted) does not become the
// bound: the next read at 9316 is sized as the caller was told.
TEST_F(ClientOverServant, TypeSeenOnlyInsideAReadDoesNotBoundTheNext) {
  TargetScript script;
  script.earlierTypes = {9316, 1200};
  script.targetType = 9316;
  script.readReply = {1, 2, 3, 4, 5, 6, 7, 8};
  Start(script);
  ASSERT_EQ(9316, adapter->GetType());
  int buffer[8] = {};

  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0, 8, 0)) << "at 1200";
  // At one byte a unit, eight units are 8 bytes, so two words are copied and the remaining zeros
  // are the buffer's own.
  EXPECT_THAT(buffer, ElementsAre(1, 2, 0, 0, 0, 0, 0, 0));
  // Had 1200 become the limit, these 32 bytes would be compared with 8 and refused. The limit is
  // still the 9316 that the caller got from GetType.
  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0, 8, 0)) << "at 9316 again";
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(0, dir->CountPrefix("Karvel: [MemoryRead]"));
}

// GetType's failure value 0 is what the caller was told: a read that the
// type then makes larger than one byte a unit is refused.
TEST_F(ClientOverServant, FailedTypeQueryIsWhatTheCallerSizesBy) {
  TargetScript script;
  script.targetType = 9316;
  script.readReply = {1, 2, 3, 4};
  script.typeFailuresFirst = 1;
  Start(script);
  EXPECT_EQ(0, adapter->GetType());
  int buffer[4] = {};

  // Type 0 counts as one byte a unit, so the client takes the caller to have one word for four
  // units. The query inside the read answers 9316 and needs four, which is refused.
  EXPECT_EQ(-1, adapter->MemoryRead(buffer, 0, 4, 0));
  EXPECT_EQ(0, buffer[1]) << "nothing is copied";
  EXPECT_EQ(9316, adapter->GetType());
  EXPECT_EQ(0, adapter->MemoryRead(buffer, 0, 4, 0));
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4));
}

// The status 5 is neither success nor the client's own -1, so wherever it comes back it must be
// the peer's answer, handed on without being turned into one of the two.
TEST_F(ClientOverServant, ResultsAndValuesPassThroughUnchanged) {
  TargetScript script;
  script.status = 5;
  script.targetType = 9316;
  script.siliconRevision = 12;
  script.simulator = false;
  script.registerValue = 0x4321;
  script.registerId = 17;
  Start(script);

  EXPECT_EQ(9316, adapter->GetType());
  EXPECT_EQ(12, adapter->GetSiliconRevision());
  EXPECT_FALSE(adapter->IsSimulator());
  EXPECT_EQ(5, adapter->TargetPause());
  EXPECT_EQ(5, adapter->TargetResume());

  adapter->LoadOutFile("/tmp/program.out");
  // LoadOutFile returns nothing, so what the peer recorded is the evidence that the name arrived.
  EXPECT_EQ("/tmp/program.out", peer->Target().Record().fileName);

  EXPECT_EQ(5, adapter->RegisterWrite(3, 0x55AA));
  EXPECT_EQ(3, peer->Target().Record().registerId);
  EXPECT_EQ(0x55AA, peer->Target().Record().value);

  // A call that went through stores what arrived, whatever the status.
  int value = 0;
  // The value is stored even though the status is not 0, so a caller cannot tell from a changed
  // value that the host accepted the read.
  EXPECT_EQ(5, adapter->RegisterRead(6, &value));
  EXPECT_EQ(0x4321, value);
  EXPECT_EQ(6, peer->Target().Record().registerId);
  int registerId = 0;
  EXPECT_EQ(5, adapter->GetRegisterId("R15", &registerId));
  EXPECT_EQ(17, registerId);
  EXPECT_EQ("R15", peer->Target().Record().registerName);

  EXPECT_EQ(5, adapter->ModifyMemoryMap(0x100, -2));
  // The two plain integers travel as a pair of locations, both on page 0, and a negative one keeps
  // its sign.
  const TargetRecord record = peer->Target().Record();
  EXPECT_EQ(0, record.locations.first.page);
  EXPECT_EQ(0x100, record.locations.first.address);
  EXPECT_EQ(0, record.locations.second.page);
  EXPECT_EQ(-2, record.locations.second.address);
}

// Runs the operations once at level 6 and then compares their log lines. The texts are matched to
// the letter, with their double spaces and odd spellings, so rewording a message in the library
// must be followed here.
TEST_F(ClientOverServant, LinesAboveLevelTwo) {
  TargetScript script;
  script.targetType = 8716;
  script.siliconRevision = 4;
  script.registerValue = 0x2A;
  script.registerId = 3;
  script.readReply = {0x0000BEEF};
  Start(script, 6);

  adapter->GetType();
  adapter->GetSiliconRevision();
  int words[2] = {0x1234, 0};
  adapter->MemoryWrite(words, 0x40, 1, 2);
  adapter->MemoryRead(words, 0x40, 1, 2);
  adapter->RegisterWrite(5, 0x99);
  int value = 0;
  adapter->RegisterRead(5, &value);
  int registerId = 0;
  adapter->GetRegisterId("R1", &registerId);
  adapter->ModifyMemoryMap(1, 2);
  adapter->RequestRegisterRead(5, 0, nullptr);

  // GetType runs alone once and inside each memory operation.
  EXPECT_EQ(3, dir->Count("Karvel: got type  8716", MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: got si rev 4", MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryWrite] addr:0x40  page:2  length=1  "
                          "value=0x1234",
                          MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: [MemoryRead] addr:0x40  page:2  length=1  "
                          "value=0xbeef",
                          MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: register 5 write value 0x99", MarkM));
  // One line comes from RegisterRead itself and the other from RequestRegisterRead, which does its
  // work through the same read.
  EXPECT_EQ(2, dir->Count("Karvel: register 5 read value 0x2a", MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: Get register id=3   ret=0", MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: Modify Memory Map ret=0.", MarkM));
  EXPECT_EQ(1, dir->Count("Karvel: Request register rad id==5  value=0x2a "
                          "ret=0",
                          MarkM));
  EXPECT_EQ(0, dir->CountPrefix("Karvel: [MemoryWrite]addr"));
}

void CallbackReadingAgain(int value, int context, int status);
// The callback is a plain function and its context is an int, so neither can carry the adapter;
// the test leaves it here before the call.
TargetAdapter *reentered = nullptr;
int reenteredType = 0;

void CallbackReadingAgain(int value, int context, int status) {
  // The same thread may call the client again from here.
  reenteredType = reentered->GetType();
  RecordCallback(value, context, status);
}

// Covers what reaches the callback, a request without a callback, and a callback that calls the
// same client again.
TEST_F(ClientOverServant, RequestRegisterReadCallsBackWithTheRead) {
  TargetScript script;
  script.registerValue = 0x7E;
  script.status = 4;
  Start(script);

  LastCallback() = {};
  EXPECT_EQ(4, adapter->RequestRegisterRead(2, 1234, RecordCallback));
  EXPECT_EQ(1, LastCallback().calls);
  EXPECT_EQ(0x7E, LastCallback().value);
  EXPECT_EQ(1234, LastCallback().context);
  // The callback receives the same status that the call returns, together with the value read.
  EXPECT_EQ(4, LastCallback().status);

  // Without a callback the read still happens.
  EXPECT_EQ(4, adapter->RequestRegisterRead(2, 0, nullptr));
  EXPECT_EQ(1, LastCallback().calls);
  // Two requests gave two reads at the peer, although the second had no callback to report to.
  EXPECT_THAT(CallsSinceConstruction(),
              ElementsAre("RegisterRead", "RegisterRead"));

  reentered = adapter;
  EXPECT_EQ(4, adapter->RequestRegisterRead(2, -1, CallbackReadingAgain));
  EXPECT_EQ(8716, reenteredType);
  // One more than before: CallbackReadingAgain passes its arguments on to RecordCallback after its
  // own GetType has returned.
  EXPECT_EQ(2, LastCallback().calls);
  EXPECT_EQ(-1, LastCallback().context);
}

// The callback is the caller's code and runs under no lock of the client:
// another thread's locked call on the same client goes through while it
// runs, as it must when the callback waits for that thread.
std::future<int> otherThreadType;
bool otherThreadDone = false;

void CallbackWaitingForAnotherThread(int, int, int) {
  // Kept in a variable outside the function on purpose: the destructor of a future from std::async
  // waits for its thread. A local one would make the callback wait without limit if the client's
  // lock were held, and the bound below would be useless.
  otherThreadType =
      std::async(std::launch::async, [] { return reentered->GetType(); });
  // A generous bound on the event, so that a held lock fails the test
  // instead of hanging it.
  otherThreadDone = otherThreadType.wait_for(std::chrono::seconds(20)) ==
                    std::future_status::ready;
}

TEST_F(ClientOverServant, RequestRegisterReadCallbackHoldsNoClientLock) {
  TargetScript script;
  script.status = 4;
  Start(script);
  reentered = adapter;

  EXPECT_EQ(
      4, adapter->RequestRegisterRead(2, 0, CallbackWaitingForAnotherThread));

  // Checked apart from the type, so that a wait that ran out is reported as such. The get() that
  // follows may then wait until the callback has returned.
  EXPECT_TRUE(otherThreadDone);
  EXPECT_EQ(8716, otherThreadType.get());
}

TEST_F(ClientOverServant, FailingPeerGivesEveryIceExceptionValue) {
  Start();
  // Done after Start, because creating the client needs a peer that still answers.
  peer->Target().Fail();
  ExpectIceExceptionValues(adapter, *dir, KarvelTest::ClientCpu{"CPU_1", 8716});
}

TEST_F(ClientOverServant, VanishedPeerGivesEveryIceExceptionValue) {
  Start();
  // Here the peer goes away altogether instead of answering with errors. The caller must not be
  // able to tell the two apart by the returned values, so both tests use the same check.
  peer->Stop();
  ExpectIceExceptionValues(adapter, *dir, KarvelTest::ClientCpu{"CPU_1", 8716});
}

// Bad pointers are caught in the client itself: the status operations answer -1, the two void ones
// simply return, and an output that was given keeps its value. The empty record at the end shows
// that the peer was not bothered.
TEST_F(ClientOverServant, NullPointersAreRefusedWithoutSending) {
  Start();
  int value = 31;
  EXPECT_EQ(-1, adapter->GetRegisterId(nullptr, &value));
  EXPECT_EQ(31, value);
  EXPECT_EQ(-1, adapter->GetRegisterId("PC", nullptr));
  EXPECT_EQ(-1, adapter->RegisterRead(0, nullptr));
  EXPECT_EQ(-1, adapter->MemoryWrite(nullptr, 0, 4, 0));
  EXPECT_EQ(-1, adapter->MemoryRead(nullptr, 0, 4, 0));
  adapter->LoadOutFile(nullptr);
  adapter->GetCpuInfo(nullptr);
  EXPECT_TRUE(CallsSinceConstruction().empty());
}

TEST(ClientWithoutProxy, AnswersEveryNoProxyValue) {
  // Built directly, since NewTargetAdapter hands out no adapter when there is nothing to connect
  // it to.
  TargetAdapterClient client(nullptr);
  // Without a proxy the type is 1, whereas a call that fails in Ice gives 0.
  EXPECT_EQ(1, client.GetType());
  EXPECT_EQ(-1, client.GetSiliconRevision());
  EXPECT_FALSE(client.IsSimulator());
  EXPECT_EQ(-1, client.TargetPause());
  EXPECT_EQ(-1, client.TargetResume());
  EXPECT_EQ(-1, client.RegisterWrite(1, 2));
  EXPECT_EQ(-1, client.ModifyMemoryMap(1, 2));
  client.LoadOutFile("program.out");

  // Preset to an address that is not null, to see the call store null. The pointer is compared but
  // not followed.
  CpuInfo *info = reinterpret_cast<CpuInfo *>(&client);
  client.GetCpuInfo(&info);
  EXPECT_EQ(nullptr, info);

  int words[2] = {5, 6};
  EXPECT_EQ(-1, client.MemoryWrite(words, 0, 1, 0));
  EXPECT_EQ(5, words[0]);
  EXPECT_EQ(-1, client.MemoryRead(words, 0, 1, 0));
  EXPECT_EQ(0, words[0]) << "cleared even without a proxy";
  EXPECT_EQ(6, words[1]);

  int value = 8;
  EXPECT_EQ(-1, client.RegisterRead(1, &value));
  // Register reads and id queries leave the caller's variable as it was, unlike MemoryRead, which
  // clears the first word before it finds out that it cannot go on.
  EXPECT_EQ(8, value);
  EXPECT_EQ(-1, client.GetRegisterId("PC", &value));
  EXPECT_EQ(8, value);

  LastCallback() = {};
  // A read that could not start makes no callback. That differs from a read that was sent and
  // failed, where the callback runs with the failure status.
  EXPECT_EQ(-1, client.RequestRegisterRead(1, 2, RecordCallback));
  EXPECT_EQ(0, LastCallback().calls) << "no read was started";
}

TEST_F(ClientOverServant, TwoClientsForOneLabelAreIndependent) {
  Start();
  TargetAdapter *other = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &other));
  ASSERT_NE(nullptr, other);
  EXPECT_NE(adapter, other);
  CpuInfo *mine = nullptr;
  CpuInfo *theirs = nullptr;
  adapter->GetCpuInfo(&mine);
  other->GetCpuInfo(&theirs);
  EXPECT_NE(mine, theirs);

  FreeTargetAdapter(other);
  // The first client must go on working after the second is freed, so the connection they share
  // may not be closed along with one of them.
  EXPECT_EQ(8716, adapter->GetType());
  // The type check of the factory belongs to the lookup, so two creations with one check mean that
  // the second used the factory already found.
  EXPECT_EQ(1, peer->Factory().TypeChecks()) << "the lookup ran once";
  EXPECT_EQ(1, dir->Count(ConnectedLine, MarkM));
}

// Connection and creation steps against peers that are not quite right.

TEST(ClientLookup, ObjectOfAnotherTypeIsNoFactory) {
  SetTraceLevel(1);
  // With the second argument set, the peer has an object at the factory's place that answers but
  // is of another type.
  ServantPeer peer({}, true);
  ClientDir dir(peer.ClientConfig());
  const int threadsBefore = ThreadCount();

  // Preset, to see the call store null.
  TargetAdapter *adapter = reinterpret_cast<TargetAdapter *>(&peer);
  EXPECT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  // The line is written although no factory was found, because the server was reached and
  // answered; the wrong type shows only in the null adapter.
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  EXPECT_TRUE(KarvelTest::ThreadsSettleAtMost(threadsBefore))
      << "a lookup that found no factory leaves nothing running";

  // Nothing was kept, so the next call looks again.
  EXPECT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  // One type question for each call to NewTargetAdapter and nothing after it, so the unfit object
  // was not kept and was asked for no CPU.
  EXPECT_THAT(peer.Target().Calls(), ElementsAre("ice_isA", "ice_isA"));
  EXPECT_EQ(2, dir.Count(ConnectedLine, MarkM));
}

TEST(ClientLookup, NullLabelAsksForTheEmptyLabel) {
  SetTraceLevel(1);
  ServantPeer peer;
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(0, NewTargetAdapter(nullptr, &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(0, NewTargetAdapter("CPU_9", &adapter));
  EXPECT_EQ(nullptr, adapter);
  // The null pointer arrives as an empty string, so the client still asks the factory instead of
  // refusing the call by itself.
  EXPECT_THAT(peer.Factory().Asked(), ElementsAre("", "CPU_9"));
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  EXPECT_EQ(1, static_cast<int>(dir.Log().size()))
      << "the creation step writes no line";
}

TEST(ClientLookup, ConstructorFailureGivesMinusOne) {
  SetTraceLevel(1);
  ServantPeer peer;
  // The factory still works and names the CPU, so the connection step succeeds and the failure
  // comes from the queries about the CPU.
  peer.Target().Fail();
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  // The four description requests are sent together, so those after the
  // failing one may still arrive, in order; only read-only queries follow.
  const std::vector<std::string> calls = peer.Target().Calls();
  ASSERT_FALSE(calls.empty());
  // One to four calls may have arrived, depending on how fast the failure was noticed. The
  // comparison below accepts any beginning of the list but no gap, other order or extra operation.
  ASSERT_LE(calls.size(), ConstructionCalls.size());
  EXPECT_TRUE(std::equal(calls.begin(), calls.end(), ConstructionCalls.begin()))
      << ::testing::PrintToString(calls);
  // The connection's line, and the failure's own.
  EXPECT_EQ(2, static_cast<int>(dir.Log().size()));
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  EXPECT_EQ(1, dir.Count("Karvel: Unable to create target adapter \"CPU_1\" "
                         "- ICE exception Ice::UnknownException ",
                         MarkE));
}

} // namespace

namespace {

// A factory whose answer names a CPU that is gone by the time the client
// calls it: withdrawn between the factory's answer and the first call.
class GonePeer {
public:
  // Runs a small Ice server whose factory answers the label GONE with a proxy to an identity under
  // which no object was ever added.
  GonePeer() : port(KarvelTest::PickFreePort()) {
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    init.properties->setProperty("Ice.Warn.Dispatch", "0");
    init.properties->setProperty("Peer.Endpoints",
                                 KarvelTest::LoopbackEndpoint(port));
    ice = Ice::CommunicatorHolder(init);
    auto adapter = ice->createObjectAdapter("Peer");
    // A checked cast would call the object to ask for its type and fail here already; the
    // unchecked one makes the proxy without contact.
    auto gone = Ice::uncheckedCast<Orvo::Mek::Wexen::TargetAdapterICEPrx>(
        adapter->createProxy(Ice::stringToIdentity("withdrawn")));
    adapter->add(std::make_shared<ScriptedFactory>("GONE", gone),
                 Ice::stringToIdentity("TargetAdapterFactory"));
    // Requests are served from here on, so the factory has to be in place before this line.
    adapter->activate();
  }
  const int port;

private:
  // The holder destroys the communicator when the peer goes out of scope, which also ends its
  // server threads.
  Ice::CommunicatorHolder ice;
};

// No CPU, not a failed connection: 0 with no adapter and no line, as for a
// label nobody published.
TEST(ClientCreation, ACpuGoneBeforeItsFirstCallIsNoCpu) {
  SetTraceLevel(1);
  GonePeer gone;
  ClientDir dir(KarvelTest::ConfigBuilder().FactoryProxy(gone.port).Text());
  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(0, NewTargetAdapter("GONE", &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  // The connection's line is the only one, so the vanished CPU is not logged as an error.
  EXPECT_EQ(1, static_cast<int>(dir.Log().size()));
}

// The description fails at its label: -1, and the failure's line.
TEST(ClientCreation, AFailedDescriptionIsMinusOneWithItsLine) {
  SetTraceLevel(1);
  TargetScript script;
  script.label = "BROKEN";
  // GetLabel is the last of the four construction queries, so the first three succeed. A
  // description that is nearly complete must still give no adapter.
  script.failing = {"GetLabel"};
  ServantPeer peer(script);
  ClientDir dir(peer.ClientConfig());
  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(-1, NewTargetAdapter("BROKEN", &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(1, dir.Count("Karvel: Unable to create target adapter \"BROKEN\" "
                         "- ICE exception Ice::UnknownException ",
                         MarkE));
}

} // namespace
