// SPDX-License-Identifier: MIT
#include "gdbserver/UnitMemory.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace KarvelGdb {

namespace {

// Unit addresses are 32 bits wide on the wire.
constexpr std::uint64_t UnitSpace = std::uint64_t(1) << 32;

// The word array holds the units little-endian: unit i of a transfer takes
// bytes i * unitSize and up, the lowest byte in the lowest bits of a word.
char WordByte(const std::vector<int> &words, std::size_t byte) {
  const auto word = static_cast<std::uint32_t>(words[byte / 4]);
  return static_cast<char>(word >> (byte % 4 * 8));
}

void SetWordByte(std::vector<int> &words, std::size_t byte, char value) {
  auto word = static_cast<std::uint32_t>(words[byte / 4]);
  const unsigned shift = byte % 4 * 8;
  word &= ~(0xFFu << shift);
  word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(value)) << shift;
  words[byte / 4] = static_cast<int>(word);
}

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
  bytes.resize(std::size_t(count) * unitSize);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = WordByte(words, i);
  return 0;
}

int UnitMemory::WriteUnits(std::uint32_t first, const std::string &bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size() / unitSize);
  std::vector<int> words(Karvel::TransferSize(typeCode, count) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    SetWordByte(words, i, bytes[i]);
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

} // namespace KarvelGdb
