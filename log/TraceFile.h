// SPDX-License-Identifier: MIT
// The file behind one trace log: opened with shared access, written and
// flushed line by line.
#ifndef KARVEL_LOG_TRACEFILE_H
#define KARVEL_LOG_TRACEFILE_H

#include "common/RecursiveLock.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace Karvel {
namespace Log {

class TraceFile {
public:
  TraceFile() = default;
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;
  virtual ~TraceFile();

  bool Open(const std::string &path, const char *mode);
  void Close();
  void Write(const char *text, std::size_t length);
  void Flush();

private:
  bool good = false;
  std::string path;
  const char *mode = nullptr;
  std::FILE *stream = nullptr;
  RecursiveLock lock;
};

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_TRACEFILE_H
