// The one gate of every log call: the level is read afresh and compared with
// the call's threshold before anything is formatted.
#ifndef KARVEL_LOG_LOGCALL_H
#define KARVEL_LOG_LOGCALL_H

#include "common/Platform.h"
#include "log/TraceLog.h"

namespace Karvel {
namespace Log {

/// Gates by the lowest trace level that writes the line: a line gated by
/// FromLevel3 is written at levels 3 and above.
constexpr int FromLevel1 = 0;
constexpr int FromLevel2 = 1;
constexpr int FromLevel3 = 2;

/// True when a line gated (level > gate) would be written.
inline bool Passes(int gate) { return TraceLevel() > gate; }

/// Writes a time-stamped line with `mark` when the level is above `gate`.
void Line(int gate, int mark, const char *format, ...)
    KARVEL_PRINTF_FORMAT(3, 4);

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_LOGCALL_H
