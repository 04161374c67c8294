// SPDX-License-Identifier: MIT
// A debugger's target CPU reduced to what the benchmarks exercise: a flat
// memory and a register file, with no work of its own beyond copying. The
// library's host and the bare Ice servant call the same code, so any
// difference between them is the bridge's. Not the tests' FakeHost, which
// records every call as text: here the host must cost nothing.
#ifndef KARVEL_BENCH_FAKETARGET_H
#define KARVEL_BENCH_FAKETARGET_H

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KarvelBench {

/// Type code of every fake CPU: family 12, one byte per memory unit, so a
/// length in units is a length in bytes.
constexpr int FakeTypeCode = 1200;

/// Bytes of fake memory: room for the largest transfer at address 0.
constexpr std::size_t FakeMemoryBytes = 1024 * 1024;

class TargetCpuInfo : public Orvo::Mek::Wexen::CpuInfo {
public:
  explicit TargetCpuInfo(std::string label) : label(std::move(label)) {}

  int GetProcessorID() override {
    // Middle field 0x12 reads back as type 1200 on the client side.
    return Karvel::RebuildProcessorId({1, 0x12, 0});
  }
  int GetProcessorType() override { return FakeTypeCode; }
  int GetLabel(char *buffer, std::uint32_t size) override {
    return Karvel::CopyLabel(label, buffer, size);
  }
  const std::string &Label() const { return label; }

private:
  std::string label;
};

/// Every fake CPU of a process shares one memory: the benchmarks measure
/// transport, not the target's storage.
class FakeTarget : public Orvo::Mek::Wexen::TargetAdapter {
public:
  FakeTarget(std::string label, std::vector<unsigned char> &memory)
      : cpuInfo(std::move(label)), memory(memory) {}

  TargetCpuInfo &Cpu() { return cpuInfo; }

  void LoadOutFile(const char *) override {}
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override {
    if (out)
      *out = &cpuInfo;
  }
  int GetType() override { return FakeTypeCode; }
  int GetSiliconRevision() override { return 3; }
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short) override {
    auto *from = reinterpret_cast<const unsigned char *>(buffer);
    return Pieces(address, length, [&](unsigned char *at, std::size_t bytes) {
      std::memcpy(at, from, bytes);
      from += bytes;
    });
  }
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short) override {
    auto *into = reinterpret_cast<unsigned char *>(buffer);
    return Pieces(address, length, [&](unsigned char *at, std::size_t bytes) {
      std::memcpy(into, at, bytes);
      into += bytes;
    });
  }
  int RegisterWrite(int registerId, int value) override {
    if (!ValidRegister(registerId))
      return 1;
    registers[registerId] = value;
    return 0;
  }
  int RegisterRead(int registerId, int *value) override {
    if (!ValidRegister(registerId) || !value)
      return 1;
    *value = registers[registerId];
    return 0;
  }
  int GetRegisterId(const char *, int *registerId) override {
    if (registerId)
      *registerId = 1;
    return 0;
  }
  int ModifyMemoryMap(int, int) override { return 0; }
  int RequestRegisterRead(
      int registerId, int context,
      Orvo::Mek::Wexen::RegisterReadCallback callback) override {
    int value = 0;
    const int status = RegisterRead(registerId, &value);
    if (callback)
      callback(value, context, status);
    return status;
  }
  bool IsSimulator() override { return true; }
  int TargetPause() override { return 0; }
  int TargetResume() override { return 0; }

private:
  // Calls `copy(at, bytes)` over the memory from `address` for `length`
  // bytes, going round to its start as often as a transfer larger than it
  // needs, so that every byte of the transfer is still copied once. 1 for
  // an address outside the memory.
  template <class Copy> int Pieces(int address, int length, Copy copy) {
    if (length <= 0)
      return 0;
    if (address < 0 || static_cast<std::size_t>(address) >= memory.size())
      return 1;
    auto at = static_cast<std::size_t>(address);
    for (auto left = static_cast<std::size_t>(length); left > 0;) {
      const std::size_t bytes = std::min(left, memory.size() - at);
      copy(memory.data() + at, bytes);
      left -= bytes;
      at = 0;
    }
    return 0;
  }
  bool ValidRegister(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < registers.size();
  }

  TargetCpuInfo cpuInfo;
  std::vector<unsigned char> &memory;
  std::array<int, 32> registers{};
};

/// Label of fake CPU `index`.
inline std::string FakeLabel(int index) {
  return "cpu" + std::to_string(index);
}

} // namespace KarvelBench

#endif // KARVEL_BENCH_FAKETARGET_H
