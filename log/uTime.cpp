// SPDX-License-Identifier: MIT
#include "log/uTime.h"

#include "common/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace ORVO_MEK {
namespace {

struct Snapshot {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfYear = 0;
  int weekday = 0;
  bool valid = false;
};

Snapshot snapshot;
// Captures come from any thread at once (log lines, and the exports outside
// any lock): each replaces the whole snapshot, and a reader sees one capture,
// never a mix of two.
std::mutex snapshotMutex;

std::atomic<uTime::Clock> clockOverride{nullptr};

Snapshot Current() {
  std::lock_guard<std::mutex> guard(snapshotMutex);
  return snapshot;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Replaces every `token` with `value` when the result, with its NUL, still
// fits in `size`; otherwise leaves the text as it was.
void ReplaceAllIfFits(std::string &text, const char *token,
                      const std::string &value, int size) {
  const std::size_t tokenLength = std::strlen(token);
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, from)) {
    result.append(text, from, at - from);
    result += value;
    from = at + tokenLength;
  }
  result.append(text, from, std::string::npos);
  if (result.size() + 1 <= static_cast<std::size_t>(size))
    text = std::move(result);
}

} // namespace

int uTime::DayOfYear(int year, int month, int day) {
  static const int daysBefore[12] = {0,   31,  59,  90,  120, 151,
                                     181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12)
    return 0;
  int result = daysBefore[month - 1] + day - 1;
  if (month > 2 && IsLeapYear(year))
    ++result;
  return result;
}

void uTime::SetClock(Clock clock) { clockOverride.store(clock); }

uTime::uTime() {
  const Clock clock = clockOverride.load();
  const Karvel::Platform::LocalTime now =
      clock ? clock() : Karvel::Platform::GetLocalTime();
  Snapshot captured;
  captured.year = now.year;
  captured.month = now.month;
  captured.day = now.day;
  captured.hour = now.hour;
  captured.minute = now.minute;
  captured.second = now.second;
  captured.millisecond = now.millisecond;
  captured.weekday = now.weekday;
  captured.dayOfYear = DayOfYear(now.year, now.month, now.day);
  captured.valid = true;
  std::lock_guard<std::mutex> guard(snapshotMutex);
  snapshot = captured;
}

int uTime::GetYear() const { return Current().year; }
int uTime::GetMonth() const { return Current().month; }
int uTime::GetDay() const { return Current().day; }

char *uTime::Format(char *buffer, int size, const char *pattern) const {
  if (!buffer || size <= 0)
    return nullptr;
  // One capture for the whole call, whatever other threads capture meanwhile.
  const Snapshot snapshot = Current();
  if (!snapshot.valid) {
    std::strncpy(buffer, "Invalid time", static_cast<std::size_t>(size));
    buffer[size - 1] = '\0';
    return buffer;
  }
  // The pattern as it fits into `size` characters.
  std::string text(pattern ? pattern : "");
  if (text.size() + 1 > static_cast<std::size_t>(size))
    text.resize(static_cast<std::size_t>(size) - 1);

  // Milliseconds first, so %s never reaches strftime.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", snapshot.millisecond);
  if (text.find("%s") != std::string::npos)
    ReplaceAllIfFits(text, "%s", digits, size);
  std::snprintf(digits, sizeof digits, "%d", snapshot.millisecond);
  if (text.find("%#s") != std::string::npos)
    ReplaceAllIfFits(text, "%#s", digits, size);

  std::tm parts{};
  parts.tm_year = snapshot.year - 1900;
  parts.tm_mon = snapshot.month - 1;
  parts.tm_mday = snapshot.day;
  parts.tm_hour = snapshot.hour;
  parts.tm_min = snapshot.minute;
  parts.tm_sec = snapshot.second;
  parts.tm_wday = snapshot.weekday;
  parts.tm_yday = snapshot.dayOfYear;
  parts.tm_isdst = 0;

  std::vector<char> work(
      std::max<std::size_t>(static_cast<std::size_t>(size) + 1, 10));
  std::memcpy(work.data(), text.c_str(), text.size() + 1);
  if (std::strftime(buffer, static_cast<std::size_t>(size), work.data(),
                    &parts) == 0)
    buffer[0] = '\0';
  return buffer;
}

} // namespace ORVO_MEK
