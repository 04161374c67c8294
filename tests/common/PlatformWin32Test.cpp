// SPDX-License-Identifier: MIT
// What only the Win32 layer promises: the Windows path separator, text-mode
// line ends, a log file shared with other handles, free space from the
// volume, and time stamps from GetLocalTime.
#include "Environment.h"
#include "TestSupport.h"

#include "common/Platform.h"
#include "log/TraceLog.h"
#include "log/uTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

namespace Log = Karvel::Log;
using KarvelTest::ScratchDir;
using KarvelTest::SetVariable;

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class CommonPlatformWin32 : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Enter();
    SetVariable("ORVO_TRACE_LOGGING", "1");
    SetVariable("ORVO_TRACE_LOGGING_DIR", "Logs");
    ASSERT_TRUE(Log::OpenTraceLog("t.txt", "ORVO_TRACE_LOGGING",
                                  "ORVO_TRACE_LOGGING_DIR", true));
  }
  void Write(const char *message) {
    Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "%s", message);
  }
  std::string LogFile() const { return dir.File("Logs/t.txt"); }

  ScratchDir dir;
};

TEST_F(CommonPlatformWin32, LogPathJoinedWithABackslash) {
  EXPECT_EQ(Karvel::Platform::JoinPath("Logs", "t.txt"), "Logs\\t.txt");
  EXPECT_EQ(Log::CurrentLog()->Path(), "Logs\\t.txt");
  Write("here");
  EXPECT_EQ(ReadBytes(LogFile()), "M      here\r\n");
}

// Another process opens the log for reading and writing while the library
// holds it: only a deny-none open of the library's own lets that succeed.
TEST_F(CommonPlatformWin32, SecondHandleReadsAndWritesWhileTheLogIsOpen) {
  Write("first");
  const HANDLE other =
      ::CreateFileA(LogFile().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
  Write("second");
  char buffer[128] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(other, buffer, sizeof buffer - 1, &got, nullptr));
  ::CloseHandle(other);
  EXPECT_EQ(std::string(buffer, got), "M      first\r\nM      second\r\n");
}

// A second opener that refuses to share writing cannot get in while the
// library writes: the log is held open between lines, not reopened.
TEST_F(CommonPlatformWin32, ExclusiveOpenIsRefusedWhileTheLogIsOpen) {
  Write("held");
  const HANDLE exclusive =
      ::CreateFileA(LogFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = ::GetLastError();
  if (exclusive != INVALID_HANDLE_VALUE)
    ::CloseHandle(exclusive);
  EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(CommonPlatformWin32Volume, FreeSpaceComesFromTheVolume) {
  ULARGE_INTEGER total{};
  ASSERT_TRUE(::GetDiskFreeSpaceExA(nullptr, nullptr, &total, nullptr));
  const auto free = Karvel::Platform::FreeDiskBytes(nullptr);
  ASSERT_TRUE(free.has_value());
  EXPECT_LE(*free, total.QuadPart);
  // No such drive, so no ancestor to fall back on.
  EXPECT_FALSE(Karvel::Platform::FreeDiskBytes("Q:\\no\\such\\drive"));
}

bool SameTime(const SYSTEMTIME &a, const SYSTEMTIME &b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
         a.wDayOfWeek == b.wDayOfWeek && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
         a.wMilliseconds == b.wMilliseconds;
}

// Every field of the stamp is GetLocalTime's: a capture bracketed by two
// equal GetLocalTime readings must show exactly them.
TEST(CommonPlatformWin32Time, StampFieldsAreGetLocalTimes) {
  SYSTEMTIME before{}, after{};
  do {
    ::GetLocalTime(&before);
    ORVO_MEK::uTime capture;
    ::GetLocalTime(&after);
  } while (!SameTime(before, after));
  char expected[64];
  std::snprintf(expected, sizeof expected,
                "%04d-%02d-%02d %d %02d:%02d:%02d:%03d", before.wYear,
                before.wMonth, before.wDay, before.wDayOfWeek, before.wHour,
                before.wMinute, before.wSecond, before.wMilliseconds);
  const ORVO_MEK::uTime last{ORVO_MEK::uTime::NoCapture{}};
  char formatted[64];
  ASSERT_NE(last.Format(formatted, sizeof formatted, "%Y-%m-%d %w %H:%M:%S:%s"),
            nullptr);
  EXPECT_STREQ(formatted, expected);
  EXPECT_EQ(last.GetYear(), before.wYear);
  EXPECT_EQ(last.GetMonth(), before.wMonth);
  EXPECT_EQ(last.GetDay(), before.wDay);
}

} // namespace
