// The channel's two memory operations with random locations, lengths and
// data, against a fake host that reads and writes exactly the words its
// contract gives it: the channel's buffer always holds them, refused
// transfers never reach the host, and the reply carries what the host did.
#include "server/TargetAdapterChannel.h"
#include "server/TransferSize.h"

#include <Karvel/TargetRules.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::RegisterReadCallback;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterChannel;

// A failed check names itself before it ends the run.
void Fail(const char *condition, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, condition);
  std::abort();
}
#define Check(condition)                                                       \
  ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

// A word the fake host reads from its memory: a function of the location.
int WordAt(int address, unsigned short page, std::uint32_t index) {
  return static_cast<int>((static_cast<std::uint32_t>(address) * 31u) ^
                          (static_cast<std::uint32_t>(page) << 16) ^ index);
}

class FakeHost : public TargetAdapter, public CpuInfo {
public:
  FakeHost(int processorType, int status, bool hasCpuInfo)
      : processorType(processorType), status(status), hasCpuInfo(hasCpuInfo) {}

  void GetCpuInfo(CpuInfo **out) override {
    if (hasCpuInfo)
      *out = this;
  }
  int GetProcessorType() override { return processorType; }

  // The contract: the buffer holds TransferSize(length) / 4 words by this
  // CPU's processor type. Every one of them is touched.
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override {
    Record(address, length, page);
    written.assign(buffer, buffer + Words(length));
    return status;
  }
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override {
    Record(address, length, page);
    for (std::uint32_t i = 0; i < Words(length); ++i)
      buffer[i] = WordAt(address, page, i);
    return status;
  }

  void LoadOutFile(const char *) override { Check(false); }
  int GetType() override { return processorType; }
  int GetSiliconRevision() override { return 0; }
  int RegisterWrite(int, int) override { return 0; }
  int RegisterRead(int, int *) override { return 0; }
  int GetRegisterId(const char *, int *) override { return 0; }
  int ModifyMemoryMap(int, int) override { return 0; }
  int RequestRegisterRead(int, int, RegisterReadCallback) override { return 0; }
  bool IsSimulator() override { return false; }
  int TargetPause() override { return 0; }
  int TargetResume() override { return 0; }
  int GetProcessorID() override { return 0; }
  int GetLabel(char *, std::uint32_t) override { return -1; }

  int calls = 0;
  int lastAddress = 0;
  int lastLength = 0;
  unsigned short lastPage = 0;
  std::vector<int> written;

private:
  std::uint32_t Words(int length) const {
    return Karvel::TransferSize(processorType, length) / 4;
  }
  void Record(int address, int length, unsigned short page) {
    ++calls;
    lastAddress = address;
    lastLength = length;
    lastPage = page;
  }

  const int processorType;
  const int status;
  const bool hasCpuInfo;
};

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

  FakeHost host(processorType, status, hasCpuInfo);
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
      Check(result == -1 && host.calls == 0);
      return 0;
    }
    Check(host.calls == 1 && result == status);
    Check(writtenLength == length);
    Check(host.lastAddress == location.address && host.lastLength == length &&
          host.lastPage == page);
    // The words sent, cut or padded with zeros to the buffer.
    const std::uint32_t count = *expected / 4;
    Check(host.written.size() == count);
    for (std::uint32_t i = 0; i < count; ++i)
      Check(host.written[i] == (i < words.size() ? words[i] : 0));
    return 0;
  }

  MemoryWordSeq read{1, 2, 3};
  int readLength = -7;
  const int result = channel->MemoryRead(location, length, read, readLength,
                                         Ice::emptyCurrent);
  if (refused) {
    Check(result == -1 && host.calls == 0);
    Check(read.empty() && readLength == 0);
    return 0;
  }
  Check(host.calls == 1 && result == status);
  Check(host.lastAddress == location.address && host.lastLength == length &&
        host.lastPage == page);
  if (status != 0) {
    Check(read.empty() && readLength == 0);
    return 0;
  }
  // The whole rounded buffer travels back.
  Check(readLength == length);
  Check(read.size() == *expected / 4);
  for (std::uint32_t i = 0; i < read.size(); ++i)
    Check(read[i] == WordAt(location.address, page, i));
  return 0;
}
