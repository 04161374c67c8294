// SPDX-License-Identifier: MIT
// The channel's two memory operations with random locations, lengths and
// data, against the tests' host double, which reads and writes exactly the
// words its contract gives it: the channel's buffer always holds them,
// refused transfers never reach the host, and the reply carries what the host
// did.
#include "FakeHost.h"
#include "server/TargetAdapterChannel.h"
#include "server/TransferSize.h"

#include <Karvel/TargetRules.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using KarvelTest::FakeHost;
using KarvelTest::HostAnswers;
using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapterChannel;

// A failed check names itself before it ends the run.
void Fail(const char *condition, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, condition);
  std::abort();
}
#define Check(condition)                                                       \
  ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

// Type codes of every unit size, and anything else the input gives.
int PickProcessorType(FuzzedDataProvider &input) {
  static const int codes[] = {8716, 8600, 8800, 9312, 9700, 87110, 6000, 0, -1};
  if (input.ConsumeBool())
    return input.ConsumeIntegral<int>();
  return input.PickValueInArray(codes);
}

// A length near a boundary of the rule most of the time.
int PickLength(FuzzedDataProvider &input) {
  static const int lengths[] = {0,          1,          2,          3,
                                4,          -1,         -5,         0x3FFFFFFF,
                                0x40000000, 0x40000001, 0x7FFFFFFF, INT32_MIN,
                                262144,     262145,     524288,     1048576};
  switch (input.ConsumeIntegralInRange(0, 2)) {
  case 0:
    return input.PickValueInArray(lengths);
  case 1:
    return input.ConsumeIntegralInRange(-16, 4096);
  default:
    return input.ConsumeIntegral<int>();
  }
}

std::uint32_t PickLimit(FuzzedDataProvider &input) {
  // Ice's default message limit, and a few smaller ones.
  static const std::uint32_t limits[] = {1048576, 65536, 4096, 16, 4};
  return input.PickValueInArray(limits);
}

// A host whose memory calls answer `status`; it keeps what is written, and
// gives each word read the address of its first unit.
HostAnswers Answers(int processorType, int status, bool hasCpuInfo,
                    bool write) {
  HostAnswers answers;
  answers.processorType = processorType;
  answers.targetType = processorType;
  answers.memoryWriteResult = status;
  answers.memoryReadResult = status;
  answers.noCpuInfo = !hasCpuInfo;
  answers.keepsWrites = write;
  answers.readsAddresses = !write;
  return answers;
}

// The one memory call `host` got: where and how long, on which page.
bool OneCall(const FakeHost &host, bool write, const MemoryLocation &location,
             int length) {
  const std::vector<FakeHost::Transfer> transfers = host.Transfers();
  if (transfers.size() != 1 || transfers[0].write != write ||
      transfers[0].address != location.address || transfers[0].length != length)
    return false;
  const std::string call =
      std::string(write ? "MemoryWrite(" : "MemoryRead(") +
      KarvelTest::Hex(location.address) + "," + std::to_string(length) + "," +
      std::to_string(static_cast<unsigned short>(location.page)) + ",";
  for (const std::string &made : host.Calls())
    if (made.rfind(call, 0) == 0)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int processorType = PickProcessorType(input);
  const int status = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int>();
  const bool hasCpuInfo = input.ConsumeProbability<float>() > 0.05f;
  const bool hasHost = input.ConsumeProbability<float>() > 0.02f;
  const std::uint32_t limit = PickLimit(input);
  const bool write = input.ConsumeBool();
  const MemoryLocation location{input.ConsumeIntegral<short>(),
                                input.ConsumeIntegral<int>()};
  const int length = PickLength(input);
  MemoryWordSeq words;
  while (input.remaining_bytes() >= sizeof(int) && words.size() < 4096)
    words.push_back(input.ConsumeIntegral<int>());

  FakeHost host(Answers(processorType, status, hasCpuInfo, write));
  auto channel =
      std::make_shared<TargetAdapterChannel>(hasHost ? &host : nullptr, limit);

  const std::optional<std::uint32_t> expected =
      Karvel::CheckedTransferSize(processorType, length);
  const bool refused = !hasHost || !hasCpuInfo || !expected || *expected == 0 ||
                       *expected > limit;
  const auto page = static_cast<unsigned short>(location.page);

  if (write) {
    int writtenLength = -7;
    const int result = channel->MemoryWrite(
        location, {words.data(), words.data() + words.size()}, length,
        writtenLength, Ice::emptyCurrent);
    if (refused) {
      Check(result == -1 && host.Transfers().empty());
      return 0;
    }
    Check(OneCall(host, true, location, length) && result == status);
    Check(writtenLength == length);
    // The words sent, cut or padded with zeros to the buffer: read back from
    // what the host kept of exactly that buffer.
    const std::uint32_t count = *expected / 4;
    std::vector<int> kept(count, -7);
    host.MemoryRead(kept.data(), location.address, length, page);
    for (std::uint32_t i = 0; i < count; ++i)
      Check(kept[i] == (i < words.size() ? words[i] : 0));
    return 0;
  }

  MemoryWordSeq read{1, 2, 3};
  int readLength = -7;
  const int result = channel->MemoryRead(location, length, read, readLength,
                                         Ice::emptyCurrent);
  if (refused) {
    Check(result == -1 && host.Transfers().empty());
    Check(read.empty() && readLength == 0);
    return 0;
  }
  Check(OneCall(host, false, location, length) && result == status);
  if (status != 0) {
    Check(read.empty() && readLength == 0);
    return 0;
  }
  // The whole rounded buffer travels back.
  Check(readLength == length);
  Check(read.size() == *expected / 4);
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(processorType);
  for (std::uint32_t i = 0; i < read.size(); ++i)
    Check(read[i] ==
          static_cast<int>(static_cast<std::uint32_t>(location.address) +
                           i * unitsPerWord));
  return 0;
}
