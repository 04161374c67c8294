// SPDX-License-Identifier: MIT
// The trace-log set-up the exports run first: the day's file name, reuse of
// the day's log, the free-space check and the forced log directory.
#include "Environment.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include "common/Platform.h"
#include "log/LogCall.h"
#include "log/TraceLog.h"
#include "log/TraceLogSetup.h"
#include "log/uTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>

namespace {

using KarvelTest::FileExists;
using KarvelTest::ScratchDir;
using KarvelTest::SetVariable;
namespace Log = Karvel::Log;

struct NameCase {
  int month, day, year;
  const char *pid;
  const char *name;
};

// Test names show the case.
void PrintTo(const NameCase &c, std::ostream *out) {
  *out << c.month << "-" << c.day << "-" << c.year << " pid "
       << (c.pid ? (*c.pid ? c.pid : "empty") : "absent");
}

class LogFileName : public ::testing::TestWithParam<NameCase> {};

// The same six-field row feeds each date case, so a change to the name layout has to be made in
// the table's expected names, not here.
TEST_P(LogFileName, Pattern) {
  const NameCase &c = GetParam();
  EXPECT_EQ(Karvel::LogFileName(c.month, c.day, c.year, c.pid), c.name);
}

// Month, day and year are joined without padding or separators, so 3, 5, 2024 becomes 352024. A
// null pid is printed as the text "(null)", and a pid that is not a number, such as 12-34_a, goes
// in unchanged.
INSTANTIATE_TEST_SUITE_P(
    LogDates, LogFileName,
    ::testing::Values(
        NameCase{3, 5, 2024, "4711", "orvo_trace_log_352024_4711.txt"},
        NameCase{12, 25, 2024, nullptr, "orvo_trace_log_12252024_(null).txt"},
        NameCase{1, 1, 2025, "77", "orvo_trace_log_112025_77.txt"},
        // Unpadded: 11 January and 1 November give the same name.
        NameCase{1, 11, 2025, "1", "orvo_trace_log_1112025_1.txt"},
        NameCase{11, 1, 2025, "1", "orvo_trace_log_1112025_1.txt"},
        NameCase{7, 4, 2024, "12-34_a", "orvo_trace_log_742024_12-34_a.txt"},
        NameCase{7, 4, 2024, "", "orvo_trace_log_742024_.txt"}));

// The 600-digit pid checks that the name grows with its input: a name built in a short fixed
// buffer would lose digits or the ".txt" ending.
TEST(LogFileName, LongPidIsKeptWhole) {
  const std::string pid(600, '9');
  EXPECT_EQ(Karvel::LogFileName(10, 31, 2024, pid.c_str()),
            "orvo_trace_log_10312024_" + pid + ".txt");
}

// The date every time capture reads while a test sets it.
Karvel::Platform::LocalTime fixedDate;
// Given to uTime as its clock. It returns whatever fixedDate holds at the moment of the call, so a
// new date takes effect with the next capture.
Karvel::Platform::LocalTime FixedClock() { return fixedDate; }

class LogTraceLogSetup : public ::testing::Test {
protected:
  // The scratch directory is entered first because the set-up works with the relative directory
  // "Logs". Pid 4711 and the date 3/5/2026 together give the default name
  // orvo_trace_log_352026_4711.txt.
  void SetUp() override {
    dir.Enter();
    SetVariable("ORVO_TRACE_DEBUGCLIENT_PID", "4711");
    SetDate(3, 5, 2026);
  }
  // The clock is process-wide, so FixedClock is taken out again here; otherwise the fixed date
  // would reach into code that runs after this test.
  void TearDown() override { ORVO_MEK::uTime::SetClock(nullptr); }

  // Clears the whole structure before filling it, so no field survives from an earlier date. It
  // may be called again within a test, as the date cases do after SetUp has already set a date.
  static void SetDate(int month, int day, int year) {
    fixedDate = Karvel::Platform::LocalTime{};
    fixedDate.year = year;
    fixedDate.month = month;
    fixedDate.day = day;
    fixedDate.hour = 12;
    ORVO_MEK::uTime::SetClock(FixedClock);
  }

  ScratchDir dir;
};

struct DateCase {
  int month, day, year;
  const char *name;
};

void PrintTo(const DateCase &c, std::ostream *out) {
  *out << c.month << "-" << c.day << "-" << c.year;
}

// Takes only the parameter interface, since LogTraceLogSetup already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class LogTraceLogSetupDate : public LogTraceLogSetup,
                             public ::testing::WithParamInterface<DateCase> {};

// The set-up reads the date from the clock and forms the name from it, month
// before day; only 31 December tells a swap apart, the others a padding.
TEST_P(LogTraceLogSetupDate, NamesTheLogForTheClocksDate) {
  const DateCase &c = GetParam();
  SetDate(c.month, c.day, c.year);
  SetVariable("ORVO_TRACE_LOGGING", "1");
  // A directory the set-up has to override: afterwards the variable reads "Logs" and the log's
  // path lies there.
  SetVariable("ORVO_TRACE_LOGGING_DIR", "/somewhere/else");
  std::string name;
  Karvel::RunTraceLogSetup(name);
  EXPECT_EQ(name, c.name);
  EXPECT_STREQ(Karvel::Platform::GetEnvironment("ORVO_TRACE_LOGGING_DIR"),
               "Logs");
  // Fatal, because the next expectation dereferences the pointer.
  ASSERT_NE(Log::CurrentLog(), nullptr);
  EXPECT_EQ(Log::CurrentLog()->Path(),
            Karvel::Platform::JoinPath("Logs", c.name));
  EXPECT_EQ(Log::TraceLevel(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    LogDates, LogTraceLogSetupDate,
    ::testing::Values(DateCase{1, 1, 2026, "orvo_trace_log_112026_4711.txt"},
                      DateCase{1, 11, 2026, "orvo_trace_log_1112026_4711.txt"},
                      DateCase{11, 1, 2026, "orvo_trace_log_1112026_4711.txt"},
                      DateCase{12, 31, 2026,
                               "orvo_trace_log_12312026_4711.txt"}));

TEST_F(LogTraceLogSetup, AbsentPidNamesTheFileNull) {
  // SetUp has set the pid to 4711, so it is replaced before the set-up reads it. The name then
  // carries "(null)" in the pid's place.
  SetVariable("ORVO_TRACE_DEBUGCLIENT_PID", "");
  std::string name;
  Karvel::RunTraceLogSetup(name);
  EXPECT_EQ(name, "orvo_trace_log_352026_(null).txt");
}

TEST_F(LogTraceLogSetup, SecondCallReusesTheDaysLog) {
  SetVariable("ORVO_TRACE_LOGGING", "1");
  std::string first, second;
  Karvel::RunTraceLogSetup(first);
  Log::TraceLog *log = Log::CurrentLog();
  ASSERT_NE(log, nullptr);
  // Both variables change between the calls. Had the second call opened a log afresh, value 6
  // would have given level 3 and a console echo; instead the same log object stays current at
  // level 1, and the directory variable is put back to "Logs".
  SetVariable("ORVO_TRACE_LOGGING", "6");
  SetVariable("ORVO_TRACE_LOGGING_DIR", "Other");
  Karvel::RunTraceLogSetup(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Log::CurrentLog(), log);
  EXPECT_EQ(Log::TraceLevel(), 1) << "the level is not read again";
  EXPECT_FALSE(log->IsConsole());
  EXPECT_STREQ(Karvel::Platform::GetEnvironment("ORVO_TRACE_LOGGING_DIR"),
               "Logs");
}

// The free-space query as the next set-up will see it.
std::optional<std::uint64_t> freeBytes;
std::string queriedDirectory;
// Records the directory it was asked about, then answers with freeBytes. A null pointer is stored
// as "<null>", because a std::string cannot be built from null.
std::optional<std::uint64_t> FakeFreeBytes(const char *directory) {
  queriedDirectory = directory ? directory : "<null>";
  return freeBytes;
}

// An empty optional means the query could not tell, which is a different case from 0 bytes free;
// both must keep the log from opening.
struct SpaceCase {
  std::optional<std::uint64_t> bytes;
  bool opens;
};

void PrintTo(const SpaceCase &c, std::ostream *out) {
  // Tests whether a number is present, not its value, so 0 prints as "0 bytes free".
  if (c.bytes)
    *out << *c.bytes << " bytes free";
  else
    *out << "free space unknown";
}

class LogFreeSpace : public LogTraceLogSetup,
                     public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(LogFreeSpace, TooLittleOrUnknownCreatesNoLog) {
  SetVariable("ORVO_TRACE_LOGGING", "6");
  freeBytes = GetParam().bytes;
  // The fake query has to be in place before the set-up runs, since the check happens inside that
  // call.
  Karvel::Platform::SetFreeDiskBytesQuery(FakeFreeBytes);
  std::string name;
  Karvel::RunTraceLogSetup(name);
  EXPECT_EQ(queriedDirectory, "Logs");
  EXPECT_EQ(Log::CurrentLog() != nullptr, GetParam().opens);
  // Value 6 maps to level 3 when the log opens. When the check refuses, the level stays at 0 and
  // the directory Logs is not there afterwards either.
  EXPECT_EQ(Log::TraceLevel(), GetParam().opens ? 3 : 0);
  EXPECT_EQ(FileExists(dir.File("Logs")), GetParam().opens);
}

// The last two rows fix the limit to the byte: 5119999 is refused and 5120000 is enough.
INSTANTIATE_TEST_SUITE_P(LogBytes, LogFreeSpace,
                         ::testing::Values(SpaceCase{std::nullopt, false},
                                           SpaceCase{0, false},
                                           SpaceCase{5119999, false},
                                           SpaceCase{5120000, true}));

// A refused open under a new name leaves a mixed state: the level keeps the 1 read for day1.txt,
// but there is no current log, not even the earlier one.
TEST_F(LogTraceLogSetup, FailedCheckOnANewNameKeepsTheLevel) {
  SetVariable("ORVO_TRACE_LOGGING", "1");
  SetVariable("ORVO_TRACE_LOGGING_DIR", "Logs");
  ASSERT_TRUE(Log::OpenTraceLog("day1.txt", "ORVO_TRACE_LOGGING",
                                "ORVO_TRACE_LOGGING_DIR", true));
  freeBytes = std::nullopt;
  Karvel::Platform::SetFreeDiskBytesQuery(FakeFreeBytes);
  SetVariable("ORVO_TRACE_LOGGING", "6");
  EXPECT_FALSE(Log::OpenTraceLog("day2.txt", "ORVO_TRACE_LOGGING",
                                 "ORVO_TRACE_LOGGING_DIR", true));
  EXPECT_EQ(Log::TraceLevel(), 1);
  EXPECT_EQ(Log::CurrentLog(), nullptr) << "the registry missed";
  // The gate passes, but there is no log to write to.
  Log::Line(Log::FromLevel1, Log::MarkMessage, "lost");
  // Opening a log does not create its file; the first written line does. The absence of day1.txt
  // therefore shows that the lost line did not fall back to the earlier log.
  EXPECT_FALSE(FileExists(dir.File("Logs/day1.txt")));
  EXPECT_FALSE(FileExists(dir.File("Logs/day2.txt")));
}

// The day's log in Logs of the current directory, with the line layout, and
// the same line on standard output at level 2.
TEST_F(LogTraceLogSetup, DaysLogWithConsoleEcho) {
  SetVariable("ORVO_TRACE_LOGGING", "2");
  std::string name;
  KarvelTest::OutputCapture out(stdout);
  Karvel::RunTraceLogSetup(name);
  Log::Line(Log::FromLevel1, Log::MarkMessage, "Karvel: one line %s", "here");
  // Value 2 means level 1 with a console echo, so this line is stopped at the gate. The match
  // below covers the whole text and would fail if it had been written.
  Log::Line(Log::FromLevel2, Log::MarkMessage, "Karvel: not at level 1");
  const std::string echoed = out.Take();
  const std::string text = KarvelTest::ReadFile(dir.File("Logs/" + name));
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(R"(M     \d\d:\d\d:\d\d:\d\d\d \| Karvel: one line here\n)")))
      << text;
  EXPECT_EQ(echoed, text);
}

} // namespace
