// SPDX-License-Identifier: MIT
// Time stamps. Every uTime writes the one process-wide snapshot when it is
// constructed, and every uTime reads it: an object always shows the most
// recent capture made anywhere in the process.
#ifndef KARVEL_LOG_UTIME_H
#define KARVEL_LOG_UTIME_H

#include "common/Platform.h"

namespace ORVO_MEK {

class uTime {
public:
  /// Captures the local time into the shared snapshot.
  uTime();
  /// Reads the shared snapshot as the last capture left it, capturing nothing.
  struct NoCapture {};
  explicit uTime(NoCapture) {}
  virtual ~uTime() {}

  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;

  /// Formats the snapshot with a strftime pattern in which "%s" stands for
  /// the milliseconds in three digits and "%#s" for them without padding.
  /// Returns `buffer`, or null when `buffer` is null or `size` is not positive.
  char *Format(char *buffer, int size, const char *pattern) const;

  /// Days since 1 January (0-based) for a date, by the C library's count.
  static int DayOfYear(int year, int month, int day);

  /// Test seam: captures read this clock while it is set (null restores the
  /// platform's local time).
  using Clock = Karvel::Platform::LocalTime (*)();
  static void SetClock(Clock clock);
};

} // namespace ORVO_MEK

#endif // KARVEL_LOG_UTIME_H
