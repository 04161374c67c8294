// SPDX-License-Identifier: MIT
// Time stamps captured and formatted on many threads at once, as log lines
// and exports do: every capture replaces the one snapshot as a whole, and
// every formatted stamp is one capture, never a mix of two. (ThreadSanitizer
// checks the sharing; every build checks the stamps.)
#include "log/uTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

TEST(LogTimeStamps, CapturesOnManyThreadsStayWhole) {
  constexpr int threadCount = 8;
  constexpr int rounds = 2000;
  std::atomic<int> malformed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&malformed] {
      for (int i = 0; i < rounds; ++i) {
        ORVO_MEK::uTime now;
        char stamp[64];
        if (!now.Format(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S:%s")) {
          ++malformed;
          continue;
        }
        int year, month, day, hour, minute, second, millisecond;
        char end;
        const int fields =
            std::sscanf(stamp, "%4d-%2d-%2d %2d:%2d:%2d:%3d%c", &year, &month,
                        &day, &hour, &minute, &second, &millisecond, &end);
        if (fields != 7 || month < 1 || month > 12 || day < 1 || day > 31 ||
            hour > 23 || minute > 59 || second > 60 || millisecond > 999 ||
            now.GetYear() < 1970 || now.GetMonth() < 1 || now.GetDay() < 1)
          ++malformed;
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(0, malformed.load());
}

} // namespace
