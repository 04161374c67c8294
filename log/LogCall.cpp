// SPDX-License-Identifier: MIT
#include "log/LogCall.h"

#include <cstdarg>

namespace Karvel {
namespace Log {

void Line(Gate gate, int mark, const char *format, ...) {
  if (!Passes(gate))
    return;
  TraceLog *log = CurrentLog();
  if (!log)
    return;
  va_list args;
  va_start(args, format);
  log->Print(mark, StampTime, format, args);
  va_end(args);
}

} // namespace Log
} // namespace Karvel
