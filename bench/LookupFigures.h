// SPDX-License-Identifier: MIT
// Figures of the lookup in one round trip: a whole NewTargetAdapter against
// one bare Ice round trip.
#ifndef KARVEL_BENCH_LOOKUPFIGURES_H
#define KARVEL_BENCH_LOOKUPFIGURES_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace KarvelBench {

/// NewTargetAdapter and FreeTargetAdapter for the CPU published last,
/// against one bare Ice GetType round trip to that CPU's bare servant, in
/// alternating order.
void NewTargetAdapterVsBareRoundTrip(benchmark::State &state, std::int64_t);

/// The same with `Cpus` CPUs published, each side timed by a trace-tool
/// process of a host of its own.
template <int Cpus>
void NewTargetAdapterVsBareRoundTripAt(benchmark::State &state, std::int64_t);

} // namespace KarvelBench

#endif // KARVEL_BENCH_LOOKUPFIGURES_H
