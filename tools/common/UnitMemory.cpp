// SPDX-License-Identifier: MIT
#include "common/UnitMemory.h"

#include "common/RawUnits.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace KarvelTool {

namespace {

// Unit addresses are 32 bits wide on the wire.
constexpr std::uint64_t UnitSpace = std::uint64_t(1) << 32;

} // namespace

UnitMemory::UnitMemory(Orvo::Mek::Wexen::TargetAdapter &cpu, int typeCode,
                       std::uint32_t transferBytes)
    : cpu(cpu), typeCode(typeCode), unitSize(Karvel::UnitSize(typeCode)),
      unitsPerTransfer(std::max<std::uint32_t>(1, transferBytes / unitSize)) {}

bool UnitMemory::InRange(std::uint64_t address, std::uint64_t length) const {
  const std::uint64_t limit = UnitSpace * unitSize;
  return address < limit && length <= limit - address;
}

int UnitMemory::ReadUnits(std::uint32_t first, std::uint32_t count,
                          std::string &bytes) {
  std::vector<int> words(Karvel::TransferSize(typeCode, count) / 4, 0);
  if (cpu.MemoryRead(words.data(), static_cast<int>(first),
                     static_cast<int>(count), 0) != 0)
    return EIO;
  bytes.clear();
  AppendUnitBytes(words, count, unitSize, bytes);
  return 0;
}

int UnitMemory::WriteUnits(std::uint32_t first, const std::string &bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size() / unitSize);
  std::vector<int> words(Karvel::TransferSize(typeCode, count) / 4, 0);
  UnitBytesToWords(bytes.data(), bytes.size(), words);
  return cpu.MemoryWrite(words.data(), static_cast<int>(first),
                         static_cast<int>(count), 0) == 0
             ? 0
             : EIO;
}

int UnitMemory::Read(std::uint64_t address, std::uint64_t length,
                     std::string &bytes) {
  bytes.clear();
  if (!InRange(address, length))
    return EFAULT;
  const std::uint64_t end = address + length;
  std::uint64_t unit = address / unitSize;
  const std::uint64_t endUnit = (end + unitSize - 1) / unitSize;
  while (unit < endUnit) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(unitsPerTransfer, endUnit - unit));
    std::string chunk;
    if (const int error =
            ReadUnits(static_cast<std::uint32_t>(unit), count, chunk))
      return bytes.clear(), error;
    // Keep only the bytes gdb asked for out of the enclosing units.
    const std::uint64_t chunkStart = unit * unitSize;
    const std::uint64_t from = std::max(address, chunkStart) - chunkStart;
    const std::uint64_t to =
        std::min<std::uint64_t>(end, chunkStart + chunk.size()) - chunkStart;
    bytes.append(chunk, from, to - from);
    unit += count;
  }
  return 0;
}

int UnitMemory::Write(std::uint64_t address, const std::string &bytes) {
  if (!InRange(address, bytes.size()))
    return EFAULT;
  const std::uint64_t end = address + bytes.size();
  std::uint64_t unit = address / unitSize;
  const std::uint64_t endUnit = (end + unitSize - 1) / unitSize;
  while (unit < endUnit) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(unitsPerTransfer, endUnit - unit));
    const std::uint64_t chunkStart = unit * unitSize;
    const std::uint64_t chunkEnd = chunkStart + std::uint64_t(count) * unitSize;
    const std::uint64_t from = std::max(address, chunkStart);
    const std::uint64_t to = std::min(end, chunkEnd);
    std::string chunk;
    if (from != chunkStart || to != chunkEnd) {
      // A partial unit at an edge: the CPU writes whole units only.
      if (const int error =
              ReadUnits(static_cast<std::uint32_t>(unit), count, chunk))
        return error;
    } else {
      chunk.resize(std::size_t(count) * unitSize);
    }
    chunk.replace(from - chunkStart, to - from, bytes, from - address,
                  to - from);
    if (const int error = WriteUnits(static_cast<std::uint32_t>(unit), chunk))
      return error;
    unit += count;
  }
  return 0;
}

std::string ByteDumpLines(std::uint64_t address, const std::string &bytes,
                          std::size_t width) {
  const std::size_t perLine = width == 1 ? 16 : 8;
  std::string lines;
  char text[32];
  for (std::size_t i = 0; i * width < bytes.size(); ++i) {
    if (i % perLine == 0) {
      std::snprintf(text, sizeof text, "%s0x%08llx:", i ? "\n" : "",
                    static_cast<unsigned long long>(address + i * width));
      lines += text;
    }
    std::snprintf(text, sizeof text, " %0*x", static_cast<int>(width * 2),
                  BytesValue(bytes.data() + i * width, width));
    lines += text;
  }
  return lines + "\n";
}

} // namespace KarvelTool
