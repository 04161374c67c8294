// SPDX-License-Identifier: MIT
// uTime: one process-wide snapshot, formatted with strftime patterns in which
// %s and %#s stand for the milliseconds.
#include "log/uTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <ostream>
#include <regex>
#include <string>

namespace {

using ORVO_MEK::uTime;

std::string Format(const uTime &time, const char *pattern, int size = 64) {
  char buffer[64];
  const char *result = time.Format(buffer, size, pattern);
  return result ? result : "<null>";
}

// Each test case runs in a process of its own, so nothing has captured yet.
TEST(LogUTime, InvalidBeforeAnyCapture) {
  const uTime unset{uTime::NoCapture{}};
  EXPECT_EQ(Format(unset, "%H:%M:%S:%s"), "Invalid time");
  EXPECT_EQ(Format(unset, "%H", 5), "Inva");
  uTime now;
  EXPECT_NE(Format(unset, "%H:%M"), "Invalid time") << "valid from now on";
}

TEST(LogUTime, MillisecondFields) {
  uTime now;
  const std::string text = Format(now, "%s|%#s|%s");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      text, parts, std::regex(R"((\d{3})\|(0|[1-9]\d{0,2})\|(\d{3}))")))
      << text;
  EXPECT_EQ(std::stoi(parts[1]), std::stoi(parts[2]));
  EXPECT_EQ(parts[1], parts[3]);
  EXPECT_TRUE(std::regex_match(Format(now, "%H:%M:%S:%s | "),
                               std::regex(R"(\d\d:\d\d:\d\d:\d{3} \| )")));
}

TEST(LogUTime, FieldsReachStrftime) {
  uTime now;
  std::tm date{};
  date.tm_year = now.GetYear() - 1900;
  date.tm_mon = now.GetMonth() - 1;
  date.tm_mday = now.GetDay();
  date.tm_hour = 12;
  date.tm_isdst = -1;
  std::mktime(&date); // for the weekday and the day of year
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %w %j", &date);
  EXPECT_EQ(Format(now, "%Y-%m-%d %w %j"), expected);
  EXPECT_EQ(date.tm_yday,
            uTime::DayOfYear(now.GetYear(), now.GetMonth(), now.GetDay()));
  EXPECT_TRUE(std::regex_match(Format(now, "%m/%d/%y | "),
                               std::regex(R"(\d\d/\d\d/\d\d \| )")));
}

TEST(LogUTime, ReplacementsOnlyWhenTheyFit) {
  uTime now;
  const std::string ms = Format(now, "%s");
  // "042" and its NUL fill 4 bytes exactly.
  EXPECT_EQ(Format(now, "%s", 4), ms);
  EXPECT_EQ(Format(now, "%s%s", 7), ms + ms) << "every %s";
  // One byte short: the replacement is skipped as a whole, so strftime gets
  // the pattern as it was ("%%" is a literal percent sign).
  EXPECT_EQ(Format(now, "%%s", 4), "%s");
  // The pattern itself is cut to the size.
  EXPECT_EQ(Format(now, "abcdefgh", 4), "abc");
}

TEST(LogUTime, NoBufferOrNoRoomGivesNull) {
  uTime now;
  char buffer[8] = "unused";
  EXPECT_EQ(now.Format(buffer, 0, "%s"), nullptr);
  EXPECT_EQ(now.Format(buffer, -1, "%s"), nullptr);
  EXPECT_STREQ(buffer, "unused");
  EXPECT_EQ(now.Format(nullptr, 8, "%s"), nullptr);
}

TEST(LogUTime, AllObjectsShowTheLatestCapture) {
  uTime first, second;
  const std::string before = Format(first, "%H:%M:%S:%s");
  // Capture until the clock has moved on (well within a millisecond or so):
  // the earlier objects must show the new capture too.
  std::string latest = before;
  while (latest == before) {
    uTime third;
    latest = Format(third, "%H:%M:%S:%s");
  }
  EXPECT_EQ(Format(first, "%H:%M:%S:%s"), latest);
  EXPECT_EQ(Format(second, "%H:%M:%S:%s"), latest);
}

struct DayCase {
  int year, month, day, dayOfYear;
};

// Test names show the date.
void PrintTo(const DayCase &c, std::ostream *out) {
  *out << c.year << "-" << c.month << "-" << c.day;
}

class LogDayOfYear : public ::testing::TestWithParam<DayCase> {};

TEST_P(LogDayOfYear, CountsLikeTheCLibrary) {
  const DayCase &c = GetParam();
  EXPECT_EQ(uTime::DayOfYear(c.year, c.month, c.day), c.dayOfYear);
}

INSTANTIATE_TEST_SUITE_P(
    LogDates, LogDayOfYear,
    ::testing::Values(DayCase{2023, 1, 1, 0}, DayCase{2023, 3, 1, 59},
                      DayCase{2024, 3, 1, 60}, DayCase{2024, 2, 29, 59},
                      DayCase{2024, 12, 31, 365}, DayCase{2023, 12, 31, 364},
                      DayCase{1900, 3, 1, 59}, DayCase{2000, 3, 1, 60},
                      DayCase{2100, 12, 31, 364}));

} // namespace
