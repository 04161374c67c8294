// SPDX-License-Identifier: MIT
#include "gdbserver/RegisterFile.h"

#include "gdbserver/Packet.h"

#include <cerrno>

namespace KarvelGdb {

namespace {

// Little-endian bytes of `value`, zero-filled up to `bytes`.
std::string ValueBytes(int value, std::size_t bytes) {
  // For example 0x12345678 in 4 bytes becomes 78 56 34 12; in 8 bytes four zeros follow, and in 2
  // bytes only 78 56 remain. Stopping at 4 also keeps the shift below the width of `bits`.
  std::string out(bytes, '\0');
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < bytes && i < 4; ++i)
    out[i] = static_cast<char>(bits >> (8 * i));
  return out;
}

// The inverse of ValueBytes for up to four bytes. Each goes through uint8_t first, since a signed
// char of 0x80 or more would set all higher bits as well.
int BytesValue(const std::string &bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]))
             << (8 * i);
  return static_cast<int>(value);
}

} // namespace

// Both arguments are kept as references and must outlive this object.
RegisterFile::RegisterFile(Orvo::Mek::Wexen::TargetAdapter &cpu,
                           const TargetDescription &description)
    : cpu(cpu), description(description) {}

int RegisterFile::Id(const RegisterSlot &slot) {
  const auto cached = ids.find(slot.name);
  if (cached != ids.end())
    return cached->second;
  int id = 0;
  if (cpu.GetRegisterId(slot.name.c_str(), &id) != 0)
    id = -1;
  // A failed lookup is cached as -1 too, so an unknown name is not asked again.
  ids[slot.name] = id;
  return id;
}

bool RegisterFile::Read(std::uint64_t number, std::string &hex) {
  const auto found = description.registers.find(number);
  if (found == description.registers.end())
    return false;
  const RegisterSlot &slot = found->second;
  const int id = Id(slot);
  // Faking depends on the missing id alone: a register the CPU knows but fails to read is reported
  // as 'x' digits below, even when it is required.
  if (id < 0 && slot.required) {
    hex = ToHex(FakedValue(number, slot));
    return true;
  }
  int value = 0;
  if (id < 0 || cpu.RegisterRead(id, &value) != 0) {
    // One 'x' per hex digit, so 32 bits give eight and the register keeps its width in ReadAll's
    // string.
    hex.assign(slot.bits / 4, 'x');
    return true;
  }
  hex = ToHex(ValueBytes(value, slot.bits / 8));
  return true;
}

int RegisterFile::Write(std::uint64_t number, const std::string &bytes) {
  const auto found = description.registers.find(number);
  if (found == description.registers.end() ||
      bytes.size() != found->second.bits / 8)
    return EINVAL;
  const int id = Id(found->second);
  if (id < 0 && found->second.required) {
    // The CPU is not touched; Read hands these bytes back through FakedValue.
    faked[number] = bytes;
    return 0;
  }
  if (id < 0 || cpu.RegisterWrite(id, BytesValue(bytes)) != 0)
    return EIO;
  return 0;
}

std::string RegisterFile::FakedValue(std::uint64_t number,
                                     const RegisterSlot &slot) {
  const auto held = faked.find(number);
  if (held != faked.end())
    return held->second;
  return std::string(slot.bits / 8, '\0');
}

std::vector<std::string> RegisterFile::FakedNames() {
  std::vector<std::string> names;
  for (const auto &entry : description.registers)
    if (entry.second.required && Id(entry.second) < 0)
      names.push_back(entry.second.name);
  return names;
}

std::string RegisterFile::ReadAll() {
  std::string all;
  for (const auto &entry : description.registers) {
    std::string hex;
    // Cannot fail, as the number comes from the same map. The values are joined without
    // separators, so WriteAll must cut them by the same widths in the same order.
    Read(entry.first, hex);
    all += hex;
  }
  return all;
}

// Cuts the digits by each register's width and writes them one by one. An error ends the loop, but
// registers written before it keep their new values.
int RegisterFile::WriteAll(const std::string &hex) {
  std::size_t offset = 0;
  for (const auto &entry : description.registers) {
    const std::size_t digits = entry.second.bits / 4;
    if (offset + digits > hex.size())
      return EINVAL;
    const std::string part = hex.substr(offset, digits);
    offset += digits;
    // gdb sends back what it holds, unavailable registers included.
    if (part.find_first_not_of('x') == std::string::npos ||
        (Id(entry.second) < 0 && !entry.second.required))
      continue;
    std::string bytes;
    // A value that mixes 'x' with digits is not skipped above and fails here.
    if (!FromHex(part, bytes))
      return EINVAL;
    if (const int error = Write(entry.first, bytes))
      return error;
  }
  // Digits left over after the last register are an error, found only once the writes are done.
  return offset == hex.size() ? 0 : EINVAL;
}

} // namespace KarvelGdb
