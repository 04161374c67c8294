// SPDX-License-Identifier: MIT
#include "NotIcePort.h"

#include "Loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KarvelTest {

NotIcePort::NotIcePort(Manner manner, std::string banner)
    : manner(manner), banner(std::move(banner)) {
  listener = ListenLoopback(port);
  if (listener < 0 || ::pipe(wake) != 0) {
    port = 0;
    return;
  }
  server = std::thread([this] { Serve(); });
}

NotIcePort::~NotIcePort() {
  if (server.joinable()) {
    (void)!::write(wake[1], "x", 1);
    server.join();
  }
  for (const int fd : held)
    ::close(fd);
  for (const int fd : {listener, wake[0], wake[1]})
    if (fd >= 0)
      ::close(fd);
}

void NotIcePort::Serve() {
  for (;;) {
    pollfd ready[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 || ready[1].revents != 0)
      return;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      continue;
    ++accepted;
    if (manner == Manner::Close) {
      ::close(fd);
      continue;
    }
    if (manner == Manner::Banner)
      WriteAll(fd, banner.data(), banner.size());
    held.push_back(fd);
  }
}

} // namespace KarvelTest
