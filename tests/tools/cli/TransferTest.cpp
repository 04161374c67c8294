// SPDX-License-Identifier: MIT
// How karvel splits a memory transfer: every call fits one message, the
// calls cover the range in order without gap or overlap, a failed call
// stops the transfer and names itself, and raw files keep units in order.
#include "cli/Transfer.h"
#include "FakeHost.h"
#include "common/RawUnits.h"

#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

using KarvelCli::TransferFailure;
using KarvelCli::TransferRequest;
using KarvelTest::FakeHost;
using KarvelTest::HostAnswers;

constexpr std::uint64_t OneMiB = 1u << 20;
// The processor type of HostAnswers::FailingOperations.
constexpr int hostType = 8716;

// (address, length) of every memory call `host` got, in order.
std::vector<std::pair<int, int>> MemoryCalls(const FakeHost &host) {
  std::vector<std::pair<int, int>> calls;
  for (const FakeHost::Transfer &transfer : host.Transfers())
    calls.emplace_back(transfer.address, transfer.length);
  return calls;
}

TEST(ToolsCliTransfer, CallsFitTheMessageLimitForEachUnitSize) {
  struct ChunkCase {
    int type;
    std::uint64_t messageBytes;
  };
  const ChunkCase cases[] = {{8716, OneMiB},       {9716, OneMiB},
                             {1234, OneMiB},       {8716, 64 * 1024},
                             {9316, 3 * OneMiB},   {1234, 10000},
                             {1234, OneMiB + 4096}};
  for (const ChunkCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.messageBytes));
    const std::uint32_t units = KarvelCli::ChunkUnits(c.type, c.messageBytes);
    const std::uint32_t bytes =
        Karvel::TransferSize(c.type, static_cast<int>(units));
    EXPECT_LE(bytes + KarvelCli::MessageOverheadBytes, c.messageBytes);
    // Whole words, and no more than one word short of the limit or of the
    // largest call.
    EXPECT_EQ(units % Karvel::UnitsPerWord(c.type), 0u);
    EXPECT_GT(bytes + 4,
              std::min(c.messageBytes - KarvelCli::MessageOverheadBytes,
                       KarvelCli::LargestCallBytes));
    EXPECT_LE(bytes, KarvelCli::LargestCallBytes);
  }
  // No limit, or a larger one, still means calls of the largest size.
  EXPECT_EQ(KarvelCli::ChunkUnits(9716, 0), (1u << 20) / 4);
  EXPECT_EQ(KarvelCli::ChunkUnits(1234, 64 * OneMiB), 1u << 20);
}

TransferRequest Request(int address, std::uint64_t units,
                        std::uint64_t messageBytes) {
  TransferRequest request;
  request.type = hostType;
  request.address = address;
  request.units = units;
  request.messageBytes = messageBytes;
  return request;
}

TEST(ToolsCliTransfer, ReadsCoverTheRangeCallByCallAndWrapAt32Bits) {
  FakeHost host(HostAnswers::FailingOperations("CPU", {}));
  const std::uint32_t chunk = KarvelCli::ChunkUnits(hostType, 64 * 1024);
  const std::uint64_t total = 2 * chunk + 3;
  const int start = -static_cast<int>(chunk); // wraps past 0xffffffff
  std::vector<int> seen;
  std::uint64_t units = 0;
  TransferFailure failure;
  std::string error;
  ASSERT_TRUE(KarvelCli::ReadMemory(
      host, Request(start, total, 64 * 1024),
      [&](const std::vector<int> &words, std::uint32_t count) {
        units += count;
        seen.insert(seen.end(), words.begin(), words.end());
        return std::string();
      },
      failure, error))
      << error;
  EXPECT_EQ(units, total);
  const std::vector<std::pair<int, int>> expected = {
      {start, static_cast<int>(chunk)},
      {0, static_cast<int>(chunk)},
      {static_cast<int>(chunk), 3}};
  EXPECT_EQ(MemoryCalls(host), expected);
  // Each word read holds its own address: nothing repeated or skipped.
  ASSERT_EQ(seen.size(), chunk + 2u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(static_cast<std::uint32_t>(seen[i]),
              static_cast<std::uint32_t>(start + 2 * static_cast<int>(i)))
        << i;
}

TEST(ToolsCliTransfer, AFailedCallStopsTheTransferAndNamesItself) {
  FakeHost host(HostAnswers::FailingOperations("CPU", {{"write", 5}}));
  TransferFailure failure;
  std::string error;
  int sourced = 0;
  EXPECT_FALSE(KarvelCli::WriteMemory(
      host, Request(0x100, 3 * OneMiB, OneMiB),
      [&](std::vector<int> &, std::uint32_t, std::uint64_t) {
        ++sourced;
        return std::string();
      },
      failure, error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(sourced, 1);
  EXPECT_EQ(MemoryCalls(host).size(), 1u);
  EXPECT_EQ(failure.status, 5);
  EXPECT_EQ(failure.address, 0x100);
  EXPECT_EQ(failure.units, KarvelCli::ChunkUnits(hostType, OneMiB));
  EXPECT_EQ(failure.bytes, failure.units * 2);
  EXPECT_FALSE(failure.fitsInParts);
}

// A -1 may be the debugger's message limit or the target's refusal of the
// range: trying the same range in small parts tells them apart. A refused
// size makes the transfer go on in smaller calls, which cover the range in
// order with the words meant for them; a refused range fails it.
TEST(ToolsCliTransfer, ARefusedSizeGoesOnInSmallerCalls) {
  const std::uint32_t chunk = KarvelCli::ChunkUnits(hostType, OneMiB);
  const int partUnits = KarvelCli::PartBytes / 4 * 2;
  struct SizeCase {
    std::map<std::string, int> statuses;
    bool done;
  };
  const SizeCase cases[] = {{{{"largest", partUnits}}, true},
                            {{{"largest", 4 * partUnits}}, true},
                            {{{"largest", partUnits - 1}}, false},
                            {{{"write", -1}}, false},
                            {{{"write", 3}}, false}};
  const std::uint64_t total = 3 * OneMiB;
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.statuses.begin()->first + "=" +
                 std::to_string(c.statuses.begin()->second));
    FakeHost host(HostAnswers::FailingOperations("CPU", c.statuses));
    TransferFailure failure;
    std::string error;
    std::uint64_t sourcedUnits = 0;
    std::vector<std::uint32_t> told;
    TransferRequest request = Request(0x10, total, OneMiB);
    request.smaller = [&](std::uint32_t, std::uint32_t bytes) {
      told.push_back(bytes);
    };
    const bool done = KarvelCli::WriteMemory(
        host, request,
        [&](std::vector<int> &words, std::uint32_t units, std::uint64_t) {
          // Each word carries the address of its first unit.
          for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<int>(0x10 + sourcedUnits + 2 * i);
          sourcedUnits += units;
          return std::string();
        },
        failure, error);
    EXPECT_EQ(done, c.done);
    const auto calls = MemoryCalls(host);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(0x10, static_cast<int>(chunk)));
    if (!c.done) {
      EXPECT_EQ(failure.address, 0x10);
      EXPECT_TRUE(told.empty());
      continue;
    }
    EXPECT_FALSE(told.empty());
    // The calls the host took cover the range without a gap, the last one
    // ending where the range does.
    const int largest = c.statuses.begin()->second;
    std::vector<std::pair<int, int>> taken;
    for (const auto &call : calls)
      if (call.second <= largest)
        taken.push_back(call);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().first + taken.back().second,
              0x10 + static_cast<int>(total));
    std::sort(taken.begin(), taken.end());
    int covered = 0x10;
    for (const auto &call : taken) {
      EXPECT_LE(call.first, covered);
      covered = std::max(covered, call.first + call.second);
    }
    EXPECT_EQ(covered, 0x10 + static_cast<int>(total));
  }
}

// With more adapters of the CPU, calls overlap, one per adapter at a time,
// yet the sink sees the words in address order and the source is asked in
// order; a failure on any adapter goes on from that call on the first one.
TEST(ToolsCliTransfer, OverlappedCallsKeepAddressOrder) {
  const std::uint32_t chunk = KarvelCli::ChunkUnits(hostType, 64 * 1024);
  const std::uint64_t total = 9 * chunk + 5;
  FakeHost first(HostAnswers::FailingOperations("CPU", {}));
  FakeHost second(HostAnswers::FailingOperations("CPU", {}));
  FakeHost third(HostAnswers::FailingOperations("CPU", {}));
  TransferRequest request = Request(0x1000, total, 64 * 1024);
  request.lanes = {&second, &third};
  std::vector<int> seen;
  TransferFailure failure;
  std::string error;
  ASSERT_TRUE(KarvelCli::ReadMemory(
      first, request,
      [&](const std::vector<int> &words, std::uint32_t units) {
        seen.insert(seen.end(), words.begin(), words.begin() + (units + 1) / 2);
        return std::string();
      },
      failure, error))
      << error;
  ASSERT_EQ(seen.size(), (total + 1) / 2);
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], static_cast<int>(0x1000 + 2 * i)) << i;
  // Every adapter took its share: calls i, i + 3, ... of the ten.
  EXPECT_EQ(MemoryCalls(first).size(), 4u);
  EXPECT_EQ(MemoryCalls(second).size(), 3u);
  EXPECT_EQ(MemoryCalls(third).size(), 3u);

  std::vector<std::uint64_t> offsets;
  FakeHost refusing(HostAnswers::FailingOperations(
      "CPU", {{"largest", static_cast<int>(chunk) - 2}}));
  FakeHost lane(HostAnswers::FailingOperations("CPU", {}));
  request.lanes = {&lane};
  ASSERT_TRUE(KarvelCli::WriteMemory(
      refusing, request,
      [&](std::vector<int> &, std::uint32_t, std::uint64_t offset) {
        offsets.push_back(offset);
        return std::string();
      },
      failure, error))
      << error;
  // Asked in order; after the first refusal the same offset again, in
  // smaller calls.
  ASSERT_GE(offsets.size(), 3u);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], chunk);
  EXPECT_EQ(offsets[2], 0u);
  EXPECT_TRUE(std::is_sorted(offsets.begin() + 2, offsets.end()));
}

// A host that fills only the first word of each read after its first.
class ShortReadHost : public FakeHost {
public:
  ShortReadHost() : FakeHost(HostAnswers::FailingOperations("CPU", {})) {}
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override {
    if (reads++ == 0)
      return FakeHost::MemoryRead(buffer, address, length, page);
    buffer[0] = address;
    return 0;
  }
  std::atomic<int> reads{0};
};

// Calls reuse their buffers, in order and overlapped alike: what a host
// leaves unwritten reads as zeros, never as an earlier call's words, and
// every write carries its own call's words.
TEST(ToolsCliTransfer, ReusedBuffersCarryOnlyTheirOwnCallsWords) {
  const std::uint32_t chunk = KarvelCli::ChunkUnits(hostType, 64 * 1024);
  const std::uint64_t total = 6 * chunk;
  for (const bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped ? "overlapped" : "in order");
    ShortReadHost first;
    ShortReadHost second;
    TransferRequest request = Request(0, total, 64 * 1024);
    if (overlapped)
      request.lanes = {&second};
    std::vector<int> seen;
    TransferFailure failure;
    std::string error;
    ASSERT_TRUE(KarvelCli::ReadMemory(
        first, request,
        [&](const std::vector<int> &words, std::uint32_t) {
          seen.insert(seen.end(), words.begin(), words.end());
          return std::string();
        },
        failure, error))
        << error;
    ASSERT_EQ(seen.size(), total / 2);
    const std::size_t words = chunk / 2;
    // The first call of each adapter was filled whole; every later one left
    // all but its first word zero.
    for (std::size_t call = overlapped ? 2 : 1; call < 6; ++call) {
      SCOPED_TRACE(call);
      EXPECT_EQ(seen[call * words], static_cast<int>(call * chunk));
      EXPECT_TRUE(std::all_of(seen.begin() + call * words + 1,
                              seen.begin() + (call + 1) * words,
                              [](int word) { return word == 0; }));
    }

    FakeHost target(HostAnswers::FailingOperations("CPU", {}));
    FakeHost lane(HostAnswers::FailingOperations("CPU", {}));
    for (FakeHost *keeping : {&target, &lane}) {
      keeping->answers.keepsWrites = true;
      keeping->answers.readsAddresses = false;
    }
    request.lanes.clear();
    if (overlapped)
      request.lanes = {&lane};
    ASSERT_TRUE(KarvelCli::WriteMemory(
        target, request,
        [&](std::vector<int> &words, std::uint32_t, std::uint64_t offset) {
          std::fill(words.begin(), words.end(), static_cast<int>(offset));
          return std::string();
        },
        failure, error))
        << error;
    for (std::uint64_t offset = 0; offset < total; offset += chunk) {
      FakeHost &kept = overlapped && offset / chunk % 2 == 1 ? lane : target;
      std::vector<int> back(words, -1);
      ASSERT_EQ(0, kept.MemoryRead(back.data(), static_cast<int>(offset),
                                   static_cast<int>(chunk), 0));
      EXPECT_EQ(back, std::vector<int>(words, static_cast<int>(offset)))
          << offset;
    }
  }
}

TEST(ToolsCliTransfer, ASinkThatFailsStopsTheRead) {
  FakeHost host(HostAnswers::FailingOperations("CPU", {}));
  TransferFailure failure;
  std::string error;
  EXPECT_FALSE(KarvelCli::ReadMemory(
      host, Request(0, 3 * OneMiB, OneMiB),
      [](const std::vector<int> &, std::uint32_t) {
        return std::string("disk full");
      },
      failure, error));
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(MemoryCalls(host).size(), 1u);
}

TEST(ToolsCliRawUnits, UnitsKeepAddressOrderForEachUnitSize) {
  // Two words; the lowest unit sits in the lowest bits.
  const std::vector<int> words = {0x44332211, static_cast<int>(0x88776655)};
  struct RawCase {
    std::uint32_t unitSize;
    std::uint32_t units;
    std::string bytes;
  };
  const RawCase cases[] = {
      {1, 5, "\x11\x22\x33\x44\x55"},
      {2, 3, "\x11\x22\x33\x44\x55\x66"},
      {4, 2, "\x11\x22\x33\x44\x55\x66\x77\x88"},
  };
  for (const RawCase &c : cases) {
    std::string bytes;
    KarvelTool::AppendUnitBytes(words, c.units, c.unitSize, bytes);
    EXPECT_EQ(bytes, c.bytes) << c.unitSize;
    std::vector<int> back(2, -1);
    KarvelTool::UnitBytesToWords(bytes.data(), bytes.size(), back);
    std::string again;
    KarvelTool::AppendUnitBytes(back, c.units, c.unitSize, again);
    EXPECT_EQ(again, c.bytes) << c.unitSize;
    // What the file does not hold reads as zero.
    if (bytes.size() < 8) {
      EXPECT_EQ(static_cast<std::uint32_t>(back[1]) >> (8 * (bytes.size() - 4)),
                0u)
          << c.unitSize;
    }
  }
}

TEST(ToolsCliProgress, TheBarShowsTheShareDone) {
  EXPECT_EQ(KarvelCli::ProgressLine(0, 8 * OneMiB),
            "[                              ]   0%  0.0 of 8.0 MiB");
  EXPECT_EQ(KarvelCli::ProgressLine(2 * OneMiB, 8 * OneMiB),
            "[#######                       ]  25%  2.0 of 8.0 MiB");
  EXPECT_EQ(KarvelCli::ProgressLine(8 * OneMiB, 8 * OneMiB),
            "[##############################] 100%  8.0 of 8.0 MiB");
}

// 100% means done: a share just short of it, or of any step, rounds down.
TEST(ToolsCliProgress, TheShareRoundsDown) {
  const std::uint64_t total = 1000 * OneMiB;
  const std::pair<std::uint64_t, const char *> cases[] = {
      {total - 1, "]  99%"},
      {total * 995 / 1000, "]  99%"},
      {total / 2 - 1, "]  49%"},
      {total / 100 - 1, "]   0%"},
  };
  for (const auto &c : cases) {
    const std::string line = KarvelCli::ProgressLine(c.first, total);
    EXPECT_NE(line.find(c.second), std::string::npos)
        << c.first << ": " << line;
    EXPECT_EQ(line.find("##############################"), std::string::npos)
        << line;
  }
}

TEST(ToolsCliProgress, ALongTransferShowsRateAndTimeLeft) {
  EXPECT_EQ(KarvelCli::ProgressLine(2 * OneMiB, 8 * OneMiB, 2.0),
            "[#######                       ]  25%  2.0 of 8.0 MiB  "
            "1.0 MiB/s  0:06 left");
  EXPECT_EQ(KarvelCli::ProgressLine(OneMiB, 200 * OneMiB, 1.0),
            "[                              ]   0%  1.0 of 200.0 MiB  "
            "1.0 MiB/s  3:19 left");
}

TEST(ToolsCliTransfer, ARangeWrapsOnlyPastTheLastAddress) {
  EXPECT_FALSE(KarvelCli::Wraps(-1, 1));
  EXPECT_TRUE(KarvelCli::Wraps(-1, 2));
  EXPECT_FALSE(KarvelCli::Wraps(0, 0x100000000ull));
  EXPECT_TRUE(KarvelCli::Wraps(1, 0x100000000ull));
  EXPECT_FALSE(KarvelCli::Wraps(0x7fffffff, 0x80000001ull));
  EXPECT_TRUE(KarvelCli::Wraps(0x7fffffff, 0x80000002ull));
}

} // namespace
