// SPDX-License-Identifier: MIT
// Figures of the typed facet's work: many trace-tool threads reading at
// once, and a whole NewTargetAdapter against one factory round trip.
#ifndef KARVEL_BENCH_PERFFIGURES_H
#define KARVEL_BENCH_PERFFIGURES_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace KarvelBench {

/// `bytes`-sized reads from `Threads` threads at once, each thread on a CPU
/// of its own among the published ones (wrapping round), bare Ice against
/// the library in alternating rounds. The counters are wall time per read
/// over a round, so ratio <= 1 / 0.9 is throughput >= 0.9 of bare Ice's.
template <int Threads>
void ConcurrentReads(benchmark::State &state, std::int64_t bytes);

/// NewTargetAdapter and FreeTargetAdapter for the CPU found last, against
/// one GetTargetAdapter round trip for it on the same factory.
void NewTargetAdapterVsLookup(benchmark::State &state, std::int64_t);

extern template void ConcurrentReads<1>(benchmark::State &, std::int64_t);
extern template void ConcurrentReads<4>(benchmark::State &, std::int64_t);
extern template void ConcurrentReads<16>(benchmark::State &, std::int64_t);
extern template void ConcurrentReads<64>(benchmark::State &, std::int64_t);

} // namespace KarvelBench

#endif // KARVEL_BENCH_PERFFIGURES_H
