// SPDX-License-Identifier: MIT
// The few operating-system services the library needs, behind one thin layer
// so that the rest of the code does not depend on POSIX or Windows directly.
// Each platform has its own source file (PlatformPosix.cpp, PlatformWin32.cpp);
// the build picks one. Platform.cpp holds what is the same everywhere.
#ifndef KARVEL_COMMON_PLATFORM_H
#define KARVEL_COMMON_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

// printf-style argument checking where the compiler offers it.
#if defined(__GNUC__)
#define KARVEL_PRINTF_FORMAT(formatIndex, firstArgument)                       \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KARVEL_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace Karvel {
namespace Platform {

/// One operating-system critical section: recursive, process-local. A
/// CRITICAL_SECTION on Windows, a recursive mutex elsewhere.
class CriticalSection {
public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection &) = delete;
  CriticalSection &operator=(const CriticalSection &) = delete;

  void Enter();
  void Leave();

private:
  struct Native;
  std::unique_ptr<Native> native;
};

/// A non-zero id for the calling thread.
std::uint64_t CurrentThreadId();

/// The local date and time, as the platform's local-time record holds it.
struct LocalTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int weekday = 0; // 0 for Sunday
  int day = 0;     // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
LocalTime GetLocalTime();

/// Bytes free to the calling user on the volume holding `directory`, or on the
/// current directory's volume when `directory` is null. The directory need not
/// exist yet. Empty when the query fails.
std::optional<std::uint64_t> FreeDiskBytes(const char *directory);

/// Test seam: replaces the free-space query while set (null restores it).
using FreeDiskBytesQuery = std::optional<std::uint64_t> (*)(const char *);
void SetFreeDiskBytesQuery(FreeDiskBytesQuery query);

/// The platform's own free-space query, which FreeDiskBytes asks unless a
/// test has replaced it.
std::optional<std::uint64_t> VolumeFreeBytes(const char *directory);

/// Creates one directory level. Failure (including "exists") is not reported.
void MakeDirectory(const char *path);

/// Joins a directory and a file name with the platform's separator.
std::string JoinPath(const std::string &directory, const std::string &name);

/// The platform's debugger output channel; standard error on POSIX.
void DebugOutput(const char *text);

/// Opens a file that other processes may read and write at the same time.
std::FILE *OpenShared(const char *path, const char *mode);

/// Puts a "NAME=value" assignment into the process environment, replacing any
/// earlier value. An empty value removes the variable, as Windows' putenv
/// does.
void PutEnvironment(const char *assignment);

/// The value of an environment variable, or null when it is absent.
const char *GetEnvironment(const char *name);

/// True when `path` names something that exists but is not a plain file (a
/// FIFO, a directory, a device): reading it might block or never end.
bool IsSpecialFile(const char *path);

/// What the end of the process, or the unloading of the library, may still
/// do with the threads the library's communicators run.
///
/// One rule on every platform: from its first export on, the library stays
/// loaded until the process ends, because a host call or an Ice thread may
/// still be running in it when the host unloads it. The first export pins
/// the module (Windows: GetModuleHandleEx with the pin flag; POSIX: dladdr,
/// then dlopen with RTLD_NOLOAD | RTLD_NODELETE), so FreeLibrary and
/// dlclose unload nothing after it, and the stop runs at process exit only.
///
/// Windows: the library's static destructors run inside DllMain, under the
/// loader lock. At process exit every other thread is already gone, so a
/// wait for one never ends: a detach, which comes only from process
/// termination, stops nothing.
/// POSIX: exit runs the static destructors like any other code, and the
/// stop may wait, for a bounded time, for those threads.

/// Keeps the library loaded until the process ends. Called by every export;
/// cheap after the first.
void PinModule();

/// False when stopping threads or waiting for them is unsafe now: on
/// Windows, in the detach of a terminating process.
bool TeardownAllowed();

/// Whether the library's static objects may start threads, and wait for
/// them, while the library loads. Windows runs them inside DllMain, under
/// the loader lock, where that deadlocks: false there (nor does its exit
/// need it: the process has ended every other thread by then). True on
/// POSIX.
bool LoadMayStartThreads();

/// Runs `body(context)` and returns true, or false when a C++ exception of
/// a host built with Visual Studio ended it. MSVC throws as the SEH
/// exception 0xE06D7363, which gcc's handlers neither catch nor stop at: a
/// Windows build with mingw-w64 runs `body` inside an SEH frame of its own
/// that takes that code, has the system unwind the host's frames (their
/// destructors run) and returns here. `body` must leave nothing to unwind
/// of its own between this frame and the host: no destructors, no catch.
/// Other exceptions pass through unchanged. Elsewhere it only calls `body`.
bool RunShielded(void (*body)(void *), void *context);

} // namespace Platform
} // namespace Karvel

#endif // KARVEL_COMMON_PLATFORM_H
