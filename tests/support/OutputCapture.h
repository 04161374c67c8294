// SPDX-License-Identifier: MIT
// Redirects a file descriptor (standard output or error) into a temporary
// file for the lifetime of the object, so a test can see exactly what the
// library echoed.
#ifndef KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H
#define KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace KarvelTest {

class OutputCapture {
public:
  // A file rather than a pipe: it never fills up, so a write cannot block.
  explicit OutputCapture(std::FILE *stream)
      : stream(stream), fd(::fileno(stream)), sink(std::tmpfile()) {
    if (!sink)
      throw std::runtime_error("tmpfile failed");
    std::fflush(nullptr);
    saved = ::dup(fd);
    ::dup2(::fileno(sink), fd);
  }
  ~OutputCapture() {
    Restore();
    std::fclose(sink);
  }
  OutputCapture(const OutputCapture &) = delete;
  OutputCapture &operator=(const OutputCapture &) = delete;

  /// Restores the descriptor and returns everything written meanwhile. A
  /// text-mode stream's line ends read back as line feeds.
  std::string Take() {
    Restore();
    std::string text;
    std::rewind(sink);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, sink));)
      text.append(buffer, got);
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
      text.erase(at, 1);
    return text;
  }

private:
  void Restore() {
    if (saved < 0)
      return;
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    saved = -1;
  }

  std::FILE *stream;
  int fd;
  std::FILE *sink;
  int saved = -1;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H
