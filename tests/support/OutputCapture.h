// Redirects a file descriptor (standard output or error) into a pipe for the
// lifetime of the object, so a test can see exactly what the library echoed.
#ifndef KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H
#define KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace KarvelTest {

class OutputCapture {
public:
  explicit OutputCapture(int fd) : fd(fd) {
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
      throw std::runtime_error("pipe failed");
    readEnd = fds[0];
    // Nothing the tests write comes near the pipe's capacity, but a full pipe
    // must fail a write rather than hang the test.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    saved = ::dup(fd);
    ::dup2(fds[1], fd);
    ::close(fds[1]);
  }
  ~OutputCapture() {
    Restore();
    ::close(readEnd);
  }
  OutputCapture(const OutputCapture &) = delete;
  OutputCapture &operator=(const OutputCapture &) = delete;

  /// Restores the descriptor and returns everything written meanwhile.
  std::string Take() {
    Restore();
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(readEnd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

private:
  void Restore() {
    if (saved < 0)
      return;
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    saved = -1;
  }

  int fd;
  int saved = -1;
  int readEnd = -1;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_OUTPUTCAPTURE_H
