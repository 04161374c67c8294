// A host whose one CPU (target type 8716, two-byte units) fails the
// operations it is told to, with the status it is told to; the others
// answer 0. Operations: write, read, regid, regwrite, regread, map, pause,
// resume; "largest=N" makes every memory call of more than N units answer
// -1, as a debugger whose message limit is lower than its client's does.
// karvel_failing_host publishes one through the real library.
#ifndef KARVEL_TESTS_SUPPORT_FAILINGHOST_H
#define KARVEL_TESTS_SUPPORT_FAILINGHOST_H

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KarvelTest {

class FailingHost : public Orvo::Mek::Wexen::TargetAdapter,
                    public Orvo::Mek::Wexen::CpuInfo {
public:
  static constexpr int Type = 8716;

  FailingHost(std::string label, std::map<std::string, int> statuses)
      : label(std::move(label)), statuses(std::move(statuses)) {}

  int GetProcessorID() override { return 0x21C80; }
  int GetProcessorType() override { return Type; }
  int GetLabel(char *buffer, std::uint32_t size) override {
    return Karvel::CopyLabel(label, buffer, size);
  }

  void LoadOutFile(const char *) override {}
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override { *out = this; }
  int GetType() override { return Type; }
  int GetSiliconRevision() override { return 1; }
  int MemoryWrite(int *, int address, int length, unsigned short) override {
    Record(address, length);
    return MemoryStatus("write", length);
  }
  /// Each word read holds the address of its first unit.
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short) override {
    Record(address, length);
    const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(Type);
    for (std::uint32_t i = 0; i < Karvel::TransferSize(Type, length) / 4; ++i)
      buffer[i] = static_cast<int>(static_cast<std::uint32_t>(address) +
                                   i * unitsPerWord);
    return MemoryStatus("read", length);
  }
  int RegisterWrite(int, int) override { return Status("regwrite"); }
  int RegisterRead(int, int *value) override {
    *value = 0;
    return Status("regread");
  }
  int GetRegisterId(const char *, int *id) override {
    *id = 0;
    return Status("regid");
  }
  int ModifyMemoryMap(int, int) override { return Status("map"); }
  int RequestRegisterRead(
      int, int context,
      Orvo::Mek::Wexen::RegisterReadCallback callback) override {
    if (callback)
      callback(0, context, Status("regread"));
    return Status("regread");
  }
  bool IsSimulator() override { return true; }
  int TargetPause() override { return Status("pause"); }
  int TargetResume() override { return Status("resume"); }

  /// (address, length) of every memory call, in order.
  std::vector<std::pair<int, int>> MemoryCalls() {
    std::lock_guard<std::mutex> guard(mutex);
    return memoryCalls;
  }

private:
  void Record(int address, int length) {
    std::lock_guard<std::mutex> guard(mutex);
    memoryCalls.emplace_back(address, length);
  }

  int MemoryStatus(const char *operation, int length) const {
    const auto largest = statuses.find("largest");
    if (largest != statuses.end() && length > largest->second)
      return -1;
    return Status(operation);
  }

  int Status(const char *operation) const {
    const auto found = statuses.find(operation);
    return found == statuses.end() ? 0 : found->second;
  }

  const std::string label;
  const std::map<std::string, int> statuses;
  std::mutex mutex;
  std::vector<std::pair<int, int>> memoryCalls;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_FAILINGHOST_H
