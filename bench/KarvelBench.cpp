// SPDX-License-Identifier: MIT
// Side-by-side costs of the bridge, its middleware and the transport, in one
// run, with the far side of every call in another process (see
// BenchFixture.h for the peers). Figures.cpp holds the table of figures:
//   Floor/*    raw loopback TCP exchanges of the same payloads;
//   Paired/*   each iteration calls bare Ice and the library once, in
//              alternating order: plain Ice proxies to plain servants of the
//              same interfaces over the same fake CPUs, against the trace
//              tool's client from NewTargetAdapter through the channel of a
//              fake debugger that published with SrvAddTargetAdapter;
//   Gdb/*      the library's reads against gdb reading through gdbserver;
//   Sim/*      karvel-sim's memory, written and never written.
// After the run the report gives each figure as a ratio to its reference
// with a verdict against its target.
#include "BenchFixture.h"
#include "Figures.h"
#include "Report.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char **argv) {
  // Figures are taken with the trace log's gate closed, as a trace tool
  // runs by default; peers inherit this environment.
  ::unsetenv("ORVO_TRACE_LOGGING");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  int status = 0;
  try {
    KarvelBench::SetUp(argv[0]);
    KarvelBench::RegisterFigures();
    KarvelBench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    KarvelBench::PrintReport(reporter, std::cout);
  } catch (const std::exception &ex) {
    std::cerr << "karvel_bench: " << ex.what() << std::endl;
    status = 1;
  }
  KarvelBench::TearDown();
  benchmark::Shutdown();
  return status;
}
