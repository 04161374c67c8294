// SPDX-License-Identifier: MIT
// Rules of the host contract that both ends of a transfer must apply alike,
// in reading order: the size of a memory unit and of a transfer's word array,
// when a type query carries no type, the packed processor-id layout, a CPU's
// label, and the event codes a host reports. Hosts and trace tools may use
// them; they are inline so nothing is exported.
#ifndef KARVEL_TARGETRULES_H
#define KARVEL_TARGETRULES_H

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Karvel {

/// Bytes per target memory unit for a type code: 4 for families 93 and 97,
/// 2 for 86 to 88, else 1. The family is the code divided by 100 (codes below
/// 10000) or by 1000, taken unsigned.
inline std::uint32_t UnitSize(int typeCode) {
  const std::uint32_t divisor = typeCode < 10000 ? 100 : 1000;
  switch (static_cast<std::uint32_t>(typeCode) / divisor) {
  case 93:
  case 97:
    return 4;
  case 86:
  case 87:
  case 88:
    return 2;
  default:
    return 1;
  }
}

/// Target memory units packed into one 32-bit transfer word: 4, 2 or 1.
inline std::uint32_t UnitsPerWord(int typeCode) {
  return 4 / UnitSize(typeCode);
}

/// Bytes of the word array for `length` units: length times the unit size in
/// wrapping 32-bit arithmetic, at least 4 (read as signed), rounded up to a
/// multiple of 4 (wrapping to 0 above 4294967292). The array holds n / 4
/// words.
inline std::uint32_t TransferSize(int typeCode, int length) {
  std::uint32_t bytes = static_cast<std::uint32_t>(length) * UnitSize(typeCode);
  if (static_cast<std::int32_t>(bytes) < 4)
    bytes = 4;
  if (bytes % 4 != 0)
    bytes = (bytes + 3u) & ~3u;
  return bytes;
}

/// Whether an answer of GetType carries no type: only a retiring channel's
/// refusal, -1 with type 0. Any other status beside a type is the host's own,
/// and the type stands.
inline bool TypeQueryRefused(int status, int targetType) {
  return status == -1 && targetType == 0;
}

/// The three fields of a packed processor id: bits 22-31, 10-21 and 3-9.
/// Bits 0-2 are not carried.
struct ProcessorIdFields {
  int high = 0;
  int middle = 0;
  int low = 0;
};

/// The fields of the packed processor id `id`.
inline ProcessorIdFields DecomposeProcessorId(int id) {
  const std::uint32_t bits = static_cast<std::uint32_t>(id);
  ProcessorIdFields fields;
  fields.high = static_cast<int>((bits >> 22) & 0x3FF);
  fields.middle = static_cast<int>((bits >> 10) & 0xFFF);
  fields.low = static_cast<int>((bits >> 3) & 0x7F);
  return fields;
}

/// The packed processor id of `fields`; the inverse of DecomposeProcessorId
/// for bits 3-31.
inline int RebuildProcessorId(const ProcessorIdFields &fields) {
  const std::uint32_t bits = (static_cast<std::uint32_t>(fields.high) << 22) +
                             (static_cast<std::uint32_t>(fields.middle) << 10) +
                             (static_cast<std::uint32_t>(fields.low) << 3);
  return static_cast<int>(bits);
}

/// Copies `label` with its terminating zero into a caller's buffer of `size`
/// bytes: 0, or -1 with nothing written when it does not fit.
inline int CopyLabel(const std::string &label, char *buffer,
                     std::uint32_t size) {
  if (!buffer || size < label.size() + 1)
    return -1;
  std::memcpy(buffer, label.c_str(), label.size() + 1);
  return 0;
}

/// Event codes a host passes to TargetAdapterEvent::OnTargetStateChange.
/// Other codes are accepted and forward nothing.
enum TargetStateChange : int {
  PreConnect = 1,
  Connect = 2,
  PreDisconnect = 3,
  Disconnect = 4,
  PreRun = 5,
  Run = 6,
  Halt = 7,
  BreakpointHit = 8,
  ChangedPC = 9,
};

} // namespace Karvel

#endif // KARVEL_TARGETRULES_H
