// SPDX-License-Identifier: MIT
// The one table of figures. Registration and the report both read it, so a
// figure's name, floor, target and byte count are written once.
#ifndef KARVEL_BENCH_FIGURES_H
#define KARVEL_BENCH_FIGURES_H

#include "BenchFixture.h"
#include "Benchmarks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KarvelBench {

/// The raw transport beside a figure: its time per exchange, or its rate.
enum class Floor { None, TcpRead, TcpWrite, HostEvent, EventRate };

/// A group of figures measured against one reference.
enum class Section { BareIce, Gdbserver, SimMemory, SimHost, Tools };

struct Figure {
  Section section;
  /// The row's text in the report.
  const char *label;
  /// The registered benchmark; figures sharing one read different counters.
  const char *name;
  Floor floor;
  /// The transfer's length in units (bytes for the fake CPUs' type); 0 for
  /// calls that move no memory.
  std::int64_t bytes;
  /// Met when ratio <= target (ratio = subject / reference); 0: none.
  double target;
  Needs needs;
  Benchmark run;
  /// Suffix of the counter set this row reads ("" for the main one).
  const char *counters = "";
  /// What the two sides' figures are in: "us" per call unless set.
  const char *unit = "us";
  /// Fixed iterations; 0 lets Google Benchmark choose.
  int iterations = 0;
};

struct SectionInfo {
  const char *title;
  const char *reference;
  const char *subject;
};

const std::vector<Figure> &Figures();
const SectionInfo &Describe(Section section);

/// Name of the floor benchmark for a figure; empty for Floor::None.
std::string FloorName(Floor floor, std::int64_t bytes);
/// The counter a floor reports instead of its time, or null.
const char *FloorCounter(Floor floor);

/// Registers every figure's benchmark and floor whose needs are met, each
/// once.
void RegisterFigures();

} // namespace KarvelBench

#endif // KARVEL_BENCH_FIGURES_H
