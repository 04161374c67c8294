// SPDX-License-Identifier: MIT
#include "log/TraceFile.h"

#include "common/Platform.h"

#include <mutex>

namespace Karvel {
namespace Log {

TraceFile::~TraceFile() { Close(); }

bool TraceFile::Open(const std::string &newPath, const char *newMode) {
  std::lock_guard<RecursiveLock> guard(lock);
  Close();
  path = newPath;
  mode = newMode;
  stream = Platform::OpenShared(path.c_str(), mode);
  good = stream != nullptr;
  return good;
}

void TraceFile::Close() {
  std::lock_guard<RecursiveLock> guard(lock);
  if (stream)
    std::fclose(stream);
  stream = nullptr;
  good = false;
}

void TraceFile::Write(const char *text, std::size_t length) {
  std::lock_guard<RecursiveLock> guard(lock);
  if (!good)
    return;
  std::fwrite(text, 1, length, stream);
}

void TraceFile::Flush() {
  std::lock_guard<RecursiveLock> guard(lock);
  if (!good)
    return;
  std::fflush(stream);
}

} // namespace Log
} // namespace Karvel
