// SPDX-License-Identifier: MIT
// The benchmarks' peer processes, started through the test suite's
// ChildProcess, and what the memory figures read of them from /proc.
#ifndef KARVEL_BENCH_BENCHPEERS_H
#define KARVEL_BENCH_BENCHPEERS_H

#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KarvelBench {

using Peer = KarvelTest::ChildProcess;

/// Starts `argv[0]` (a path) in `workingDirectory` with a pipe on its
/// standard input; with `mergeErrors` its standard error joins its output.
/// Its lines are not kept: a gdb reply may be a megabyte.
std::unique_ptr<Peer> StartPeer(const std::vector<std::string> &argv,
                                const std::string &workingDirectory,
                                bool mergeErrors = false);

/// Reads lines until one starts with `prefix`, stored in `line`; false if
/// none comes within `limit`.
bool WaitForPrefix(Peer &peer, const std::string &prefix, std::string &line,
                   std::chrono::seconds limit = std::chrono::seconds(30));

/// Closes the peer's input, which asks it to exit, and waits a few seconds
/// for it; the peer is killed when it is destroyed if it has not gone.
void AskToExit(Peer &peer);

/// Peak and current resident memory of a process, in KiB, from /proc.
struct ResidentMemory {
  long peakKiB = -1;
  long currentKiB = -1;
};
ResidentMemory ReadResidentMemory(pid_t pid);
/// Restarts the peak count of a process at its current resident size.
bool ResetPeakMemory(pid_t pid);

/// Full path of `program` on PATH; empty when it is not installed.
std::string FindOnPath(const std::string &program);

} // namespace KarvelBench

#endif // KARVEL_BENCH_BENCHPEERS_H
