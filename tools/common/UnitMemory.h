// SPDX-License-Identifier: MIT
// Byte addresses over a CPU of units. gdb, the bridge's monitor and karvel's
// OpenOCD commands address bytes; a Karvel CPU addresses units of 1, 2 or 4
// bytes, as its target type says: byte b is byte b mod the unit size of unit
// b / the unit size. UnitMemory turns byte ranges into whole-unit transfers,
// no larger than one transfer each, and back.
#ifndef KARVEL_TOOLS_COMMON_UNITMEMORY_H
#define KARVEL_TOOLS_COMMON_UNITMEMORY_H

#include <Karvel/TargetAdapter.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KarvelTool {

/// The last byte address: 32-bit unit addresses times units of up to four
/// bytes.
constexpr std::uint64_t MaxByteAddress = (std::uint64_t(1) << 34) - 1;
/// Most values one OpenOCD md or mw command shows or writes.
constexpr std::int64_t MaxByteCount = 4096;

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
  /// are read first and written back with only the given bytes changed.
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

/// OpenOCD's md layout of `bytes` read from byte `address`: values of
/// `width` bytes (1, 2 or 4), little-endian, in hex; each line the byte
/// address of its first value, then eight values (bytes: sixteen), every
/// line ended.
std::string ByteDumpLines(std::uint64_t address, const std::string &bytes,
                          std::size_t width);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_UNITMEMORY_H
