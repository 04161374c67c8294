// SPDX-License-Identifier: MIT
#include "log/TraceLog.h"

#include "common/Platform.h"
#include "log/uTime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Karvel {
namespace Log {
namespace {

// Bytes that must stay free in a line for the appended line feed and the NUL.
constexpr std::size_t lineEndReserve = 2;
constexpr std::uint64_t minimumFreeBytes = 5120000;

// The level and the current log stay readable for the whole life of the
// process: both are trivially destructible.
std::atomic<int> traceLevel{0};
std::atomic<TraceLog *> currentLog{nullptr};
std::atomic<bool> keptOpen{false};

// Owns every log opened. Made before the process state (which asks for it
// first), so it is destroyed after the state's teardown has stopped the Ice
// threads that may still log; later lines find no current log and vanish.
struct Facility {
  Facility() = default;
  Facility(const Facility &) = delete;
  Facility &operator=(const Facility &) = delete;
  ~Facility() {
    if (keptOpen.load()) {
      // A call still running may write to them: they outlive the process,
      // still reachable from here.
      static auto *kept =
          new std::vector<std::unique_ptr<TraceLog>>(std::move(logs));
      (void)kept;
      return;
    }
    currentLog.store(nullptr);
    traceLevel.store(0, std::memory_order_relaxed);
  }

  std::map<std::string, TraceLog *> registry;
  std::vector<std::unique_ptr<TraceLog>> logs;
};

Facility &TheFacility() {
  static Facility facility;
  return facility;
}

const char *StampPattern(int stampKind) {
  switch (stampKind) {
  case StampDate:
    return "%m/%d/%y | ";
  case StampTime:
    return "%H:%M:%S:%s | ";
  case StampDateTime:
    return "%m/%d/%y %H:%M:%S:%s | ";
  default:
    return " ";
  }
}

// The C library's leading-number rule; unset counts as 0.
int ReadLevel(const char *variable) {
  const char *value = Platform::GetEnvironment(variable);
  return value ? std::atoi(value) : 0;
}

struct LevelEffect {
  bool enabled, toConsole, toDebugger;
  int level;
};

LevelEffect EffectOf(int value) {
  switch (value) {
  case 1:
    return {true, false, false, 1};
  case 2:
    return {true, true, false, 1};
  case 3:
    return {true, false, false, 2};
  case 4:
    return {true, true, false, 2};
  case 5:
    return {true, true, true, 2};
  case 6:
    return {true, true, true, 3};
  default:
    return {false, false, false, value};
  }
}

} // namespace

TraceLog::TraceLog(std::string path, bool append)
    : path(std::move(path)), append(append) {
  lineBuffer[0] = '\0';
}

TraceLog::~TraceLog() { file.Close(); }

bool TraceLog::SetEnabled(bool value) {
  std::lock_guard<RecursiveLock> guard(lock);
  const bool previous = enabled;
  enabled = value;
  if (!value) {
    file.Close();
    opened = false;
  }
  return previous;
}

void TraceLog::Print(int marks, int stampKind, const char *format,
                     va_list args) {
  if (!enabled || marks == 0)
    return;
  std::lock_guard<RecursiveLock> guard(lock);
  char markText[7];
  FormatMarks(marks, markText);
  std::memcpy(lineBuffer, markText, 7);
  std::size_t length = 6;

  ORVO_MEK::uTime now;
  if (now.Format(lineBuffer + length, lineSize - static_cast<int>(length),
                 StampPattern(stampKind)))
    length += std::strlen(lineBuffer + length);

  const std::size_t room = lineSize - length - lineEndReserve + 1;
  const int written = std::vsnprintf(lineBuffer + length, room, format, args);
  if (written > 0)
    length += std::min(static_cast<std::size_t>(written), room - 1);
  lineBuffer[length] = '\0';
  WriteLine(length);
}

void TraceLog::WriteLine(std::size_t length) {
  if (!enabled)
    return;
  if (!opened)
    opened = file.Open(path, append ? "a+" : "w+");
  length = NormaliseLineEnd(lineBuffer, length);
  file.Write(lineBuffer, length);
  file.Flush();
  if (toConsole) {
    std::fputs(lineBuffer, stdout);
    std::fflush(stdout);
  }
  if (toDebugger)
    Platform::DebugOutput(lineBuffer);
}

void FormatMarks(int marks, char out[7]) {
  std::snprintf(
      out, 7, "%c%c%c%c%c ", (marks & MarkMessage) ? 'M' : ' ',
      (marks & MarkWarning) ? 'W' : ' ', (marks & MarkFatal) ? 'F' : ' ',
      (marks & MarkAssert) ? 'A' : ' ', (marks & MarkError) ? 'E' : ' ');
}

std::size_t NormaliseLineEnd(char *text, std::size_t length) {
  if (length > 0 && text[length - 1] == '\n') {
    --length;
    if (length > 0 && text[length - 1] == '\r')
      --length;
  } else if (length > 0 && text[length - 1] == '\r') {
    --length;
    if (length > 0 && text[length - 1] == '\n')
      --length;
  }
  text[length++] = '\n';
  text[length] = '\0';
  return length;
}

bool OpenTraceLog(const char *fileName, const char *levelVariable,
                  const char *directoryVariable, bool useRegistry) {
  if (!fileName || !levelVariable)
    return false;
  Facility &facility = TheFacility();
  if (useRegistry) {
    auto found = facility.registry.find(fileName);
    currentLog.store(found == facility.registry.end() ? nullptr
                                                      : found->second);
  }
  if (currentLog.load())
    return true;

  std::string path = fileName;
  const char *directory =
      directoryVariable ? Platform::GetEnvironment(directoryVariable) : nullptr;
  if (directory)
    path = Platform::JoinPath(directory, fileName);

  const std::optional<std::uint64_t> freeBytes =
      Platform::FreeDiskBytes(directory);
  if (!freeBytes || *freeBytes < minimumFreeBytes)
    return false;
  if (directory)
    Platform::MakeDirectory(directory);

  const int value = ReadLevel(levelVariable);
  facility.logs.push_back(std::make_unique<TraceLog>(path, true));
  TraceLog *log = facility.logs.back().get();
  if (useRegistry)
    facility.registry[fileName] = log;

  const LevelEffect effect = EffectOf(value);
  log->SetEnabled(effect.enabled);
  log->SetConsole(effect.toConsole);
  log->SetDebugger(effect.toDebugger);
  traceLevel.store(effect.level, std::memory_order_relaxed);
  currentLog.store(log);
  return true;
}

void TracePrint(TraceLog *log, int marks, int stampKind, const char *format,
                ...) {
  if (!log)
    return;
  va_list args;
  va_start(args, format);
  log->Print(marks, stampKind, format, args);
  va_end(args);
}

void KeepLogsUntilExit() { TheFacility(); }

void KeepLogsOpenAtExit() { keptOpen.store(true); }

int TraceLevel() { return traceLevel.load(std::memory_order_relaxed); }

TraceLog *CurrentLog() { return currentLog.load(); }

} // namespace Log
} // namespace Karvel
