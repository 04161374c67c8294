// SPDX-License-Identifier: MIT
#include "common/Platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace Karvel {
namespace Platform {

struct CriticalSection::Native {
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : native(new Native) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { native->mutex.lock(); }
void CriticalSection::Leave() { native->mutex.unlock(); }

std::uint64_t CurrentThreadId() {
  thread_local const std::uint64_t id =
      static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return id;
}

LocalTime GetLocalTime() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm parts{};
  const std::time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &parts);
  LocalTime result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.weekday = parts.tm_wday;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = static_cast<int>(now.tv_usec / 1000);
  return result;
}

std::optional<std::uint64_t> VolumeFreeBytes(const char *directory) {
  // The directory may not exist yet (it is created after this check): ask for
  // the nearest existing ancestor, which is the volume it will live on.
  std::string path = directory && *directory ? directory : ".";
  struct statvfs info {};
  while (::statvfs(path.c_str(), &info) != 0) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      if (path == ".")
        return std::nullopt;
      path = ".";
    } else {
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void MakeDirectory(const char *path) { ::mkdir(path, 0777); }

std::string JoinPath(const std::string &directory, const std::string &name) {
  return directory + "/" + name;
}

void DebugOutput(const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::FILE *OpenShared(const char *path, const char *mode) {
  // POSIX files carry no share-deny modes: every open is deny-none.
  return std::fopen(path, mode);
}

void PutEnvironment(const char *assignment) {
  const char *equals = std::strchr(assignment, '=');
  if (!equals)
    return;
  const std::string name(assignment, equals);
  if (equals[1] == '\0')
    ::unsetenv(name.c_str());
  else
    ::setenv(name.c_str(), equals + 1, 1);
}

bool IsSpecialFile(const char *path) {
  struct stat info {};
  if (::stat(path, &info) != 0)
    return false;
  return !S_ISREG(info.st_mode);
}

void PinModule() {
  // Once: the second dlopen of the library's own file holds it for good. A
  // library linked into the program, or loaded under another name, is found
  // by the address of this function all the same.
  static const bool pinned = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&PinModule), &info) == 0 ||
        !info.dli_fname)
      return false;
    return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) !=
           nullptr;
  }();
  (void)pinned;
}

bool TeardownAllowed() { return true; }

bool LoadMayStartThreads() { return true; }

bool RunShielded(void (*body)(void *), void *context) {
  body(context);
  return true;
}

} // namespace Platform
} // namespace Karvel
