// SPDX-License-Identifier: MIT
// A port on 127.0.0.1 held by something that accepts TCP connections but
// does not speak Ice: a silent server (a web server waiting for its request,
// the gdb bridge, a tunnel to nothing), one that greets with a banner (ssh,
// smtp), or one that closes at once. It counts the connections it accepted,
// so that a test sees how often a tool tried.
#ifndef KARVEL_TESTS_SUPPORT_NOTICEPORT_H
#define KARVEL_TESTS_SUPPORT_NOTICEPORT_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KarvelTest {

class NotIcePort {
public:
  enum class Manner {
    Silent, ///< keeps every connection open and says nothing
    Banner, ///< sends `banner` on each connection, then says nothing more
    Close,  ///< closes each connection as soon as it is accepted
  };

  explicit NotIcePort(Manner manner, std::string banner = std::string());
  ~NotIcePort();
  NotIcePort(const NotIcePort &) = delete;
  NotIcePort &operator=(const NotIcePort &) = delete;

  /// 0 when no port could be had.
  int Port() const { return port; }
  /// Connections accepted so far.
  int Connections() const { return accepted.load(); }

private:
  void Serve();

  const Manner manner;
  const std::string banner;
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::atomic<int> accepted{0};
  std::vector<int> held;
  std::thread server;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_NOTICEPORT_H
