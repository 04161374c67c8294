// Rules of the host contract that both ends of a transfer must apply alike:
// the size of a memory transfer's word array, and the packed processor-id
// layout. Hosts may use them too; they are inline so nothing is exported.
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

/// The three fields of a packed processor id: bits 22-31, 10-21 and 3-9.
/// Bits 0-2 are not carried.
struct ProcessorIdFields {
  int high = 0;
  int middle = 0;
  int low = 0;
};

inline ProcessorIdFields DecomposeProcessorId(int id) {
  const std::uint32_t bits = static_cast<std::uint32_t>(id);
  ProcessorIdFields fields;
  fields.high = static_cast<int>((bits >> 22) & 0x3FF);
  fields.middle = static_cast<int>((bits >> 10) & 0xFFF);
  fields.low = static_cast<int>((bits >> 3) & 0x7F);
  return fields;
}

inline int RebuildProcessorId(const ProcessorIdFields &fields) {
  const std::uint32_t bits = (static_cast<std::uint32_t>(fields.high) << 22) +
                             (static_cast<std::uint32_t>(fields.middle) << 10) +
                             (static_cast<std::uint32_t>(fields.low) << 3);
  return static_cast<int>(bits);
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

/// Target memory units packed into one 32-bit transfer word: 4, 2 or 1.
inline std::uint32_t UnitsPerWord(int typeCode) {
  return 4 / UnitSize(typeCode);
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

/// Bytes of the buffer a host's label is read into: a label of this many
/// characters or more does not fit.
constexpr std::uint32_t LabelBufferSize = 260;

/// Asks `info` for its label in a zero-filled buffer of LabelBufferSize bytes
/// and stores the text up to the first NUL in `label` whatever the host
/// answered, so a host that fails without writing gives the empty text.
/// Returns the host's result.
inline int ReadLabel(Orvo::Mek::Wexen::CpuInfo &info, std::string &label) {
  char buffer[LabelBufferSize] = {};
  const int result = info.GetLabel(buffer, LabelBufferSize);
  // Whatever the host wrote, the text ends inside the buffer.
  buffer[LabelBufferSize - 1] = '\0';
  label = buffer;
  return result;
}

} // namespace Karvel

#endif // KARVEL_TARGETRULES_H
