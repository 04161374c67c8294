// Blocking loopback TCP for the benchmarks' raw floor: one copy shared by the
// benchmark process and its peers.
#ifndef KARVEL_BENCH_LOOPBACK_H
#define KARVEL_BENCH_LOOPBACK_H

#include <cstddef>

namespace KarvelBench {

/// Reads exactly `size` bytes; false at end of stream or on error.
bool ReadAll(int fd, void *data, std::size_t size);
/// Writes all `size` bytes; false on error.
bool WriteAll(int fd, const void *data, std::size_t size);
/// A connected socket to 127.0.0.1:`port` with Nagle off; -1 on failure.
int ConnectLoopback(int port);
/// A listening socket on 127.0.0.1 and a port the system chose; -1 on failure.
int ListenLoopback(int &port);
/// A TCP port on 127.0.0.1 that was free a moment ago.
int PickFreePort();

} // namespace KarvelBench

#endif // KARVEL_BENCH_LOOPBACK_H
