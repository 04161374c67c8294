// SPDX-License-Identifier: MIT
// The benchmarks behind the figures. Each takes its figure's byte count
// from the figure itself, so the table in Figures.cpp is the only place a
// size or a name is written.
#ifndef KARVEL_BENCH_BENCHMARKS_H
#define KARVEL_BENCH_BENCHMARKS_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace KarvelBench {

// Counters every paired benchmark sets, for its reference side (bare Ice,
// gdbserver, karvel-sim's never-written CPU...) and its subject side, in the
// figure's unit (microseconds per call unless the figure says otherwise),
// and their ratio, subject / reference. A figure may add a second set with
// a suffix of its own (CounterReference + "_cpu" ...).
constexpr const char *CounterReference = "reference";
constexpr const char *CounterSubject = "subject";
constexpr const char *CounterRatio = "ratio";

/// Sets the counters above, each name followed by `suffix` ("" for the
/// figure's own pair); no ratio to a reference of zero.
void SetPair(benchmark::State &state, const std::string &suffix,
             double reference, double subject);

/// Runs `round(false)` (the reference) and `round(true)` (the subject) once
/// an iteration, in alternating order, so that both see the same moment of a
/// shared machine's load, and adds their seconds. A round answers its
/// seconds, or less than 0 when it failed: the benchmark is then skipped and
/// false returned.
bool AlternatedRounds(benchmark::State &state,
                      const std::function<double(bool subject)> &round,
                      double &referenceSeconds, double &subjectSeconds);

using Clock = std::chrono::steady_clock;
/// A call that adds the time of what it measures to `total`, and answers
/// false when it failed.
using TimedCall = std::function<bool(Clock::duration &total)>;

/// Each iteration makes the reference call and the subject call once, in
/// alternating order, each adding its own time: both sides see the same
/// moment of a shared machine's load, which separate benchmarks cannot
/// promise. Sets the pair in microseconds per call; a failed call skips the
/// benchmark with `failure`.
void PairedCalls(benchmark::State &state, const TimedCall &reference,
                 const TimedCall &subject, const char *failure);

/// NewTargetAdapter for `label`, timed alone, then FreeTargetAdapter
/// outside the time: a trace tool's lookup of one CPU.
bool TimedNewTargetAdapter(const std::string &label, Clock::duration &total);

/// The pair of a figure of `reads` reads timed in the seconds given: time
/// per read in microseconds, and both sides' reads per second.
void SetReadsPair(benchmark::State &state, double reads,
                  double referenceSeconds, double subjectSeconds);

using Benchmark = void (*)(benchmark::State &, std::int64_t bytes);

// Floors: raw loopback TCP.
void FloorTcpRead(benchmark::State &state, std::int64_t bytes);
void FloorTcpWrite(benchmark::State &state, std::int64_t bytes);
void FloorHostEventCost(benchmark::State &state, std::int64_t);
void FloorBrokerEventRate(benchmark::State &state, std::int64_t);

// Bare Ice against the library.
void RegisterRead(benchmark::State &state, std::int64_t);
void GetType(benchmark::State &state, std::int64_t);
void GetTargetAdapter(benchmark::State &state, std::int64_t);
void MemoryRead(benchmark::State &state, std::int64_t bytes);
void MemoryWrite(benchmark::State &state, std::int64_t bytes);
void MemoryWriteBareCopies(benchmark::State &state, std::int64_t bytes);
void HostEventCost(benchmark::State &state, std::int64_t);
void BrokerEventRate(benchmark::State &state, std::int64_t);
void HostPeakMemory(benchmark::State &state, std::int64_t bytes);
void NewTargetAdapter(benchmark::State &state, std::int64_t);

// gdb with gdbserver against the library.
void MemoryReadVsGdb(benchmark::State &state, std::int64_t bytes);

// karvel-sim: written memory against never-written memory, and against the
// fake host behind the same library channel.
void SimReadWrittenVsBlank(benchmark::State &state, std::int64_t bytes);
void SimReadVsFakeHost(benchmark::State &state, std::int64_t bytes);

} // namespace KarvelBench

#endif // KARVEL_BENCH_BENCHMARKS_H
