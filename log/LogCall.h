// SPDX-License-Identifier: MIT
// The one gate of every log call: the level is read afresh and compared with
// the call's threshold before anything is formatted.
#ifndef KARVEL_LOG_LOGCALL_H
#define KARVEL_LOG_LOGCALL_H

#include "common/Platform.h"
#include "log/TraceLog.h"

namespace Karvel {
namespace Log {

/// The lowest trace level that writes a line: a line gated by FromLevel3 is
/// written at levels 3 and above.
enum Gate : int {
  FromLevel1 = 1,
  FromLevel2 = 2,
  FromLevel3 = 3,
};

/// True when a line behind `gate` would be written at the current level.
inline bool Passes(Gate gate) { return TraceLevel() >= gate; }

/// Writes a time-stamped line with `mark` when `gate` passes.
void Line(Gate gate, int mark, const char *format, ...)
    KARVEL_PRINTF_FORMAT(3, 4);

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_LOGCALL_H
