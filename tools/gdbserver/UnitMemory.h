// SPDX-License-Identifier: MIT
// gdb addresses bytes; a Karvel CPU addresses units of 1, 2 or 4 bytes, as
// its target type says. UnitMemory turns gdb's byte ranges into whole-unit
// transfers, no larger than one transfer each, and back.
#ifndef KARVEL_TOOLS_GDBSERVER_UNITMEMORY_H
#define KARVEL_TOOLS_GDBSERVER_UNITMEMORY_H

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <string>

namespace KarvelGdb {

class UnitMemory {
public:
  /// The transfer limit the bridge uses: below Ice's default message limit
  /// of 1 MiB, and as large as the most one memory packet carries.
  static constexpr std::uint32_t DefaultTransferBytes = 131072;

  /// `typeCode` is the CPU's target type (GetType); each transfer moves at
  /// most `transferBytes` bytes (rounded down to whole units, at least one).
  UnitMemory(Orvo::Mek::Wexen::TargetAdapter &cpu, int typeCode,
             std::uint32_t transferBytes = DefaultTransferBytes);

  /// Reads `length` bytes from byte address `address` into `bytes`. 0, or an
  /// errno value: EFAULT for a range outside the CPU's unit addresses, EIO
  /// for a transfer the CPU refused.
  int Read(std::uint64_t address, std::uint64_t length, std::string &bytes);
  /// Writes `bytes` at byte address `address`; partial units at either end
  /// are read first and written back with only gdb's bytes changed.
  int Write(std::uint64_t address, const std::string &bytes);

  std::uint32_t UnitSize() const { return unitSize; }

private:
  /// Units [first, first + count), count at most one transfer, as bytes.
  int ReadUnits(std::uint32_t first, std::uint32_t count, std::string &bytes);
  int WriteUnits(std::uint32_t first, const std::string &bytes);
  bool InRange(std::uint64_t address, std::uint64_t length) const;

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const int typeCode;
  const std::uint32_t unitSize;
  const std::uint32_t unitsPerTransfer;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_UNITMEMORY_H
