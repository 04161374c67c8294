// SPDX-License-Identifier: MIT
// Figures that take whole processes: trace tools reading from several
// processes at once, and the karvel command moving 16 MiB.
#ifndef KARVEL_BENCH_PROCESSFIGURES_H
#define KARVEL_BENCH_PROCESSFIGURES_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace KarvelBench {

/// Number of trace-tool processes reading at once.
constexpr int GangProcesses = 8;

/// `bytes`-sized reads from GangProcesses processes at once, each on a CPU
/// of its own, bare Ice against the library in alternating rounds. The
/// counters are wall time per read over a round, like ConcurrentReads.
void ProcessReads(benchmark::State &state, std::int64_t bytes);

/// A whole `karvel dump` of `bytes` (process start to exit) from a
/// karvel-sim CPU to a file, against a whole raw TCP client process
/// (karvel_bench_tcp) getting the same bytes over a fresh loopback
/// connection into a file, in milliseconds.
void DumpVsTcp(benchmark::State &state, std::int64_t bytes);
/// A whole `karvel restore` of that file, against the raw TCP client
/// putting the same file, in milliseconds.
void RestoreVsTcp(benchmark::State &state, std::int64_t bytes);
/// DumpVsTcp with Ice.MessageSizeMax at 64 MiB in karvel's configuration.
void DumpLargeLimitVsTcp(benchmark::State &state, std::int64_t bytes);

/// gdb reading `bytes` of cpu0 through karvel-gdbserver, against gdb
/// reading a live process through gdbserver, in microseconds per read.
void BridgeVsGdbserver(benchmark::State &state, std::int64_t bytes);
/// The same for gdb writing `bytes` (-data-write-memory-bytes).
void BridgeWriteVsGdbserver(benchmark::State &state, std::int64_t bytes);

} // namespace KarvelBench

#endif // KARVEL_BENCH_PROCESSFIGURES_H
