// SPDX-License-Identifier: MIT
// One simulated target CPU, served to the library as a debugger's
// TargetAdapter with its CpuInfo. The library calls it from Ice threads, so
// every operation is safe to run concurrently.
#ifndef KARVEL_TOOLS_SIM_SIMULATEDCPU_H
#define KARVEL_TOOLS_SIM_SIMULATEDCPU_H

#include "sim/SimOptions.h"

#include "common/RegisterTable.h"

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace KarvelSim {

/// Receives the lines the CPU reports (file loads); must be thread-safe.
using Reporter = std::function<void(const std::string &line)>;

class SimulatedCpuInfo : public Orvo::Mek::Wexen::CpuInfo {
public:
  explicit SimulatedCpuInfo(const CpuDescription &description);
  int GetProcessorID() override;
  int GetProcessorType() override;
  int GetLabel(char *buffer, std::uint32_t size) override;

private:
  const int processorId;
  const int processorType;
  const std::string label;
};

class SimulatedCpu : public Orvo::Mek::Wexen::TargetAdapter {
public:
  static constexpr int RegisterCount =
      static_cast<int>(KarvelTool::SimRegisterCount());
  static constexpr int PcRegister = 0;
  /// Memory is kept in pages of this many bytes, each made on its first
  /// write; a page never written reads as zeros.
  static constexpr std::uint32_t PageBytes = 64 * 1024;
  /// Bytes of written pages one CPU holds at most, over all its memory page
  /// numbers; a write that would need more fails and changes nothing.
  static constexpr std::uint64_t MemoryCapacityBytes = 1ull << 30;

  /// `capacityBytes` lowers the memory limit, for tests of its edge.
  SimulatedCpu(const CpuDescription &description, Reporter reporter,
               std::uint64_t capacityBytes = MemoryCapacityBytes);

  const CpuDescription &Description() const { return description; }

  /// Where events go; null (the default) raises nothing. Set it before the
  /// events can matter and clear it only once the library no longer calls in.
  void SetEventReceiver(Orvo::Mek::Wexen::TargetAdapterEvent *receiver);
  Orvo::Mek::Wexen::TargetAdapterEvent *EventReceiver() const;
  /// Raises a state change on the receiver, if there is one.
  void RaiseStateChange(int code);

  bool IsRunning();
  /// The last pair given to ModifyMemoryMap, (0, 0) before any.
  std::pair<int, int> MemoryMap();

  void LoadOutFile(const char *fileName) override;
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override;
  int GetType() override;
  int GetSiliconRevision() override;
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override;
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override;
  int RegisterWrite(int registerId, int value) override;
  int RegisterRead(int registerId, int *value) override;
  int GetRegisterId(const char *registerName, int *registerId) override;
  int ModifyMemoryMap(int first, int second) override;
  int RequestRegisterRead(
      int registerId, int context,
      Orvo::Mek::Wexen::RegisterReadCallback callback) override;
  bool IsSimulator() override;
  int TargetPause() override;
  int TargetResume() override;

private:
  bool ValidTransfer(const int *buffer, int length) const;
  std::uint32_t TransferWords(int length) const;
  std::uint32_t TransferUnits(int length) const;
  std::uint64_t PageKey(unsigned short page, std::uint32_t address) const;
  template <class Copy>
  void ForEachPageRun(unsigned short page, std::uint32_t address,
                      std::uint32_t units, Copy copy) const;
  std::size_t NewPagesFor(unsigned short page, std::uint32_t address,
                          std::uint32_t units) const;
  [[noreturn]] void BlockForever();

  const CpuDescription description;
  const Reporter reporter;
  const std::uint32_t unitSize;
  const std::uint32_t pageUnits;
  const std::size_t maxPages;
  SimulatedCpuInfo info;
  std::atomic<Orvo::Mek::Wexen::TargetAdapterEvent *> receiver{nullptr};

  // Guards everything below. Never held while an event is raised: the
  // run events wait for the broker's reply.
  std::mutex mutex;
  /// PageBytes bytes each, keyed by memory page number and the address of
  /// the page's first unit; units sit in them as they sit in the words.
  std::unordered_map<std::uint64_t, std::unique_ptr<unsigned char[]>> pages;
  std::array<int, RegisterCount> registers{};
  bool running = true;
  std::pair<int, int> memoryMap{0, 0};
};

} // namespace KarvelSim

#endif // KARVEL_TOOLS_SIM_SIMULATEDCPU_H
