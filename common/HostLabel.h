// SPDX-License-Identifier: MIT
// How the library reads a host CPU's label: the server role for a trace
// tool's GetLabel, the events role for an event's target name.
#ifndef KARVEL_COMMON_HOSTLABEL_H
#define KARVEL_COMMON_HOSTLABEL_H

#include "common/HostCall.h"

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <string>

namespace Karvel {

/// Bytes of the buffer a host's label is read into: a label of this many
/// characters or more does not fit.
constexpr std::uint32_t LabelBufferSize = 260;

/// Asks `info` for its label in a zero-filled buffer of LabelBufferSize bytes
/// and stores the text up to the first NUL in `label` whatever the host
/// answered, so a host that fails without writing gives the empty text.
/// Returns the host's result; throws what the host threw (CallHost).
inline int ReadLabel(Orvo::Mek::Wexen::CpuInfo &info, std::string &label) {
  char buffer[LabelBufferSize] = {};
  const int result =
      CallHost([&] { return info.GetLabel(buffer, LabelBufferSize); });
  // Whatever the host wrote, the text ends inside the buffer.
  buffer[LabelBufferSize - 1] = '\0';
  label = buffer;
  return result;
}

} // namespace Karvel

#endif // KARVEL_COMMON_HOSTLABEL_H
