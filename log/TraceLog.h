// SPDX-License-Identifier: MIT
// The process-wide trace facility: one optional diagnostic log whose level and
// place come from environment variables, shared by every role of the library.
#ifndef KARVEL_LOG_TRACELOG_H
#define KARVEL_LOG_TRACELOG_H

#include "common/Platform.h"
#include "common/RecursiveLock.h"
#include "log/TraceFile.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>

namespace Karvel {
namespace Log {

/// Mark bits of a log line, shown as "MWFAE".
enum Mark : int {
  MarkMessage = 0x01,
  MarkWarning = 0x02,
  MarkFatal = 0x04,
  MarkAssert = 0x08,
  MarkError = 0x10,
};

/// Stamp kinds of TracePrint.
enum StampKind : int {
  StampDate = 1,
  StampTime = 2,
  StampDateTime = 3,
};

/// One log file with its output switches. Never destroyed while the process
/// runs: lines may be written to it from any thread at any time.
class TraceLog {
public:
  TraceLog(std::string path, bool append);
  TraceLog(const TraceLog &) = delete;
  TraceLog &operator=(const TraceLog &) = delete;
  virtual ~TraceLog();

  bool SetEnabled(bool value);
  void SetConsole(bool value) { toConsole = value; }
  void SetDebugger(bool value) { toDebugger = value; }

  bool IsEnabled() const { return enabled; }
  bool IsConsole() const { return toConsole; }
  bool IsDebugger() const { return toDebugger; }
  const std::string &Path() const { return path; }

  /// Builds and writes one line; see TracePrint. A line without marks is
  /// not written.
  void Print(int marks, int stampKind, const char *format, va_list args);

  static constexpr int lineSize = 4096;

private:
  void WriteLine(std::size_t length);

  TraceFile file;
  std::string path;
  std::atomic<bool> enabled{true};
  bool toConsole = false;
  bool toDebugger = false;
  bool append;
  bool opened = false;
  RecursiveLock lock;
  char lineBuffer[lineSize];
};

/// Opens the log for `fileName` (reusing the registry's entry when
/// `useRegistry`), reading the level from `levelVariable` and the directory
/// from `directoryVariable` only when a new log is created. True when a log is
/// current afterwards.
bool OpenTraceLog(const char *fileName, const char *levelVariable,
                  const char *directoryVariable, bool useRegistry);

/// Writes one line to `log`: marks, stamp, message, one line end.
void TracePrint(TraceLog *log, int marks, int stampKind, const char *format,
                ...) KARVEL_PRINTF_FORMAT(4, 5);

/// Makes the owner of the opened logs now. An object made after this call
/// is destroyed before the logs are closed at exit.
void KeepLogsUntilExit();

/// For an exit that goes on while calls still run in the library: the logs
/// opened stay open and current for the rest of the process, so that such a
/// call can still write its line when it returns.
void KeepLogsOpenAtExit();

/// The trace level that gates every log call.
int TraceLevel();
/// The log that log calls write to; may be null.
TraceLog *CurrentLog();

/// Builds the marks text ("M     " for MarkMessage) into `out` (7 bytes).
void FormatMarks(int marks, char out[7]);

/// Removes one line end (LF, CR LF, CR or LF CR) from the end of `text` and
/// appends one LF. `text` must have room for one more character.
std::size_t NormaliseLineEnd(char *text, std::size_t length);

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_TRACELOG_H
