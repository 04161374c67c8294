// SPDX-License-Identifier: MIT
// Plain TCP on 127.0.0.1, for the tests' port helpers, the wire tap and the
// benchmarks' raw floor.
#ifndef KARVEL_TESTS_SUPPORT_LOOPBACK_H
#define KARVEL_TESTS_SUPPORT_LOOPBACK_H

#include <netinet/in.h>

#include <cstddef>

namespace KarvelTest {

/// 127.0.0.1:`port`.
sockaddr_in LoopbackAddress(int port);
/// Reads exactly `size` bytes; false at end of stream or on error.
bool ReadAll(int fd, void *data, std::size_t size);
/// Writes all `size` bytes to a socket; false on error or once the other side
/// has gone (no SIGPIPE).
bool WriteAll(int fd, const void *data, std::size_t size);
/// A socket connected to 127.0.0.1:`port` with Nagle off; -1 on failure.
int ConnectLoopback(int port);
/// A socket listening on 127.0.0.1 on a port the system chose, stored in
/// `port`; -1 on failure.
int ListenLoopback(int &port);

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_LOOPBACK_H
