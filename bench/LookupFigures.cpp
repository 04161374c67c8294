// SPDX-License-Identifier: MIT
#include "LookupFigures.h"

#include "BenchFixture.h"
#include "Benchmarks.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace KarvelBench {

using Orvo::Mek::Wexen::TargetAdapterICEPrx;

void NewTargetAdapterVsBareRoundTrip(benchmark::State &state, std::int64_t) {
  const std::string last = FakeLabel(PublishedCpus - 1);
  // The proxy is fetched once and kept, so the bare side times the GetType call alone and not the
  // lookup before it.
  static const std::shared_ptr<TargetAdapterICEPrx> bare =
      Peers().bareFactory->GetTargetAdapter(last);
  if (!bare) {
    state.SkipWithError("bare Ice has no such CPU");
    return;
  }
  PairedCalls(
      state,
      [&](Clock::duration &total) {
        int type = 0;
        const auto start = Clock::now();
        bare->GetType(type);
        total += Clock::now() - start;
        return true;
      },
      [&](Clock::duration &total) {
        return TimedNewTargetAdapter(last, total);
      },
      "a lookup failed");
}

namespace {

// A debugger publishing a number of fake CPUs through the library, bare
// Ice's same CPUs, and the trace tool that makes the pairs, all in a
// directory of their own: this process's library client knows only the
// fixture's host.
struct LookupFleet {
  // Members are destroyed in reverse order, so the tool goes before the two processes it calls. An
  // empty missing means that the fleet started; otherwise it holds the reason.
  std::unique_ptr<Peer> host, bare, tool;
  std::string missing;
};

void StartFleet(LookupFleet &fleet, int cpus) {
  const std::string directory =
      Peers().scratch + "/lookup" + std::to_string(cpus);
  std::filesystem::create_directory(directory);
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // peer starts in the directory.
  std::ofstream(directory + "/trace_client_config.txt")
      << LoopbackConfig(KarvelTest::PickFreePort());
  const std::string count = std::to_string(cpus);
  fleet.host = StartPeer({Peers().peer, "host", count}, directory);
  fleet.bare = StartPeer({Peers().peer, "bare", count}, directory);
  ReadyPort(*fleet.host, "host");
  const int barePort = ReadyPort(*fleet.bare, "bare");
  const std::string last = FakeLabel(cpus - 1);
  // The tool starts last because its arguments need the bare host's port, and because both hosts
  // must be ready before it looks anything up.
  fleet.tool = StartPeer({Peers().peer, "lookups", last,
                          last + ":" + KarvelTest::LoopbackEndpoint(barePort)},
                         directory);
  ReadyPort(*fleet.tool, "lookups");
}

LookupFleet &FleetOf(int cpus) {
  static std::map<int, LookupFleet> fleets;
  const auto found = fleets.find(cpus);
  if (found != fleets.end())
    return found->second;
  // The entry is made before the start, so a failure is remembered in it and later runs skip at
  // once instead of trying again. References stay valid because a std::map does not move its
  // entries.
  LookupFleet &fleet = fleets[cpus];
  try {
    StartFleet(fleet, cpus);
  } catch (const std::exception &ex) {
    fleet.missing = ex.what();
  }
  return fleet;
}

// One side of a pair, timed by the trace tool; less than 0 when it failed.
double TimedInTool(Peer &tool, bool library) {
  // One line goes out and one "took SECONDS" line comes back; the 5 skips "took ". The tool does
  // the timing, so the pipe's own delay stays out of the figure.
  tool.Send(library ? "library" : "bare");
  std::string line;
  if (!tool.ReadLine(line, std::chrono::seconds(30)) ||
      line.rfind("took ", 0) != 0)
    return -1;
  return std::atof(line.c_str() + 5);
}

} // namespace

template <int Cpus>
void NewTargetAdapterVsBareRoundTripAt(benchmark::State &state, std::int64_t) {
  LookupFleet &fleet = FleetOf(Cpus);
  if (!fleet.missing.empty()) {
    state.SkipWithError(fleet.missing.c_str());
    return;
  }
  double roundTrip = 0, created = 0;
  if (!AlternatedRounds(
          state,
          [&](bool subject) { return TimedInTool(*fleet.tool, subject); },
          roundTrip, created))
    return;
  // Turns total seconds into microseconds per iteration: 0.5 s over 1000 iterations is 0.5 * 1000
  // = 500.
  const double micros = 1e6 / static_cast<double>(state.iterations());
  SetPair(state, "", roundTrip * micros, created * micros);
}

// The template's body is visible only here, so each CPU count in use needs its own instantiation
// or the link fails.
template void NewTargetAdapterVsBareRoundTripAt<1>(benchmark::State &,
                                                   std::int64_t);
template void NewTargetAdapterVsBareRoundTripAt<1024>(benchmark::State &,
                                                      std::int64_t);

} // namespace KarvelBench
