// SPDX-License-Identifier: MIT
#include "Figures.h"

#include "LookupFigures.h"
#include "PerfFigures.h"
#include "ProcessFigures.h"

#include <set>

namespace KarvelBench {

namespace {

// Holds the benchmark table and turns it into Google Benchmark registrations. Each row pairs a
// subject with a reference and names the raw transport floor to show beside it. RegisterFigures
// walks the rows, skips those whose needs are unmet, and registers each distinct floor and
// benchmark name once. The lookup functions serve the same rows, section texts and floor names to
// other callers, so a floor is found under the string it was registered with. The floor and
// section tables are indexed by enumerator value, so their rows must stay in the order of the
// enums in the header.
constexpr std::int64_t KiB = 1024;

// Targets are medians of ratios to the reference in one run. A memory read
// should also be at least 20 times faster than gdbserver's.
constexpr double OneCall = 1.05;
constexpr double TwentyTimesFaster = 1.0 / 20;
// A memory call is one request through the typed facet, beside bare Ice's
// one; throughput under concurrency at least 0.9 of bare Ice's is time per
// read at most 1 / 0.9 of it.
constexpr double OneRequest = 1.10;
// About 1.111: where bare Ice takes 9 us per read, the library may take up to 10 us.
constexpr double NinetyPercentThroughput = 1.0 / 0.9;

// Builds the rows by position, so the order of values must follow the fields of Figure; a row that
// stops early keeps the defaults: main counter, "us" and free iterations. Rows may share a
// benchmark name to read different counters of one run, as the two HostPeakMemory rows do with ""
// and "_rest". Such rows must agree on function, byte count and iterations, because only the first
// available one is registered and the others' values are ignored.
std::vector<Figure> MakeFigures() {
  const Section bare = Section::BareIce;
  const Section gdb = Section::Gdbserver;
  const Section sim = Section::SimMemory;
  const Needs peers = Needs::Peers;
  return {
      {bare, "RegisterRead round trip", "Paired/RegisterRead", Floor::TcpRead,
       0, OneCall, peers, RegisterRead},
      {bare, "GetType round trip", "Paired/GetType", Floor::TcpRead, 0, OneCall,
       peers, GetType},
      {bare, "GetTargetAdapter, 64 CPUs", "Paired/GetTargetAdapter64",
       Floor::None, 0, 1.10, peers, GetTargetAdapter},
      {bare, "MemoryRead 4 B", "Paired/MemoryRead/4", Floor::TcpRead, 4,
       OneRequest, peers, MemoryRead},
      {bare, "MemoryRead 4 KiB", "Paired/MemoryRead/4096", Floor::TcpRead,
       4 * KiB, 0, peers, MemoryRead},
      {bare, "MemoryRead 64 KiB", "Paired/MemoryRead/65536", Floor::TcpRead,
       64 * KiB, OneRequest, peers, MemoryRead},
      {bare, "MemoryRead 512 KiB", "Paired/MemoryRead/524288", Floor::TcpRead,
       512 * KiB, OneRequest, peers, MemoryRead},
      {bare, "MemoryWrite 4 B", "Paired/MemoryWrite/4", Floor::TcpWrite, 4,
       OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 4 KiB", "Paired/MemoryWrite/4096", Floor::TcpWrite,
       4 * KiB, OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 64 KiB", "Paired/MemoryWrite/65536", Floor::TcpWrite,
       64 * KiB, OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 512 KiB", "Paired/MemoryWrite/524288",
       Floor::TcpWrite, 512 * KiB, OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 1 MiB", "Paired/MemoryWrite/1048576", Floor::TcpWrite,
       1024 * KiB, OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 8 MiB", "Paired/MemoryWrite/8388608", Floor::TcpWrite,
       8 * 1024 * KiB, OneRequest, peers, MemoryWrite},
      {bare, "MemoryWrite 512 KiB, bare Ice copying too",
       "Paired/MemoryWriteBareCopies/524288", Floor::TcpWrite, 512 * KiB, 0,
       peers, MemoryWriteBareCopies},
      {bare, "host-thread time of an asynchronous event",
       "Paired/HostEventCost", Floor::HostEvent, 0, OneCall, peers,
       HostEventCost},
      {bare, "host-thread CPU of an asynchronous event", "Paired/HostEventCost",
       Floor::None, 0, 0, peers, HostEventCost, "_cpu"},
      {bare, "events per second received by the broker",
       "Paired/BrokerEventRate", Floor::EventRate, 0, 0, peers, BrokerEventRate,
       "", "events/s"},
      {bare, "host peak RSS growth over 512 KiB transfers",
       "Paired/HostPeakMemory/524288", Floor::None, 512 * KiB, 0, peers,
       HostPeakMemory, "", "KiB", 200},
      {bare, "host RSS before those transfers", "Paired/HostPeakMemory/524288",
       Floor::None, 512 * KiB, 0, peers, HostPeakMemory, "_rest", "KiB", 200},
      {bare, "NewTargetAdapter + FreeTargetAdapter, 64 CPUs",
       "Library/NewTargetAdapter64", Floor::None, 0, 0, peers,
       NewTargetAdapter},
      {bare, "4 B reads, 1 thread, time per read", "Paired/ConcurrentReads1/4",
       Floor::None, 4, NinetyPercentThroughput, peers, ConcurrentReads<1>},
      {bare, "4 B reads, 4 threads", "Paired/ConcurrentReads4/4", Floor::None,
       4, NinetyPercentThroughput, peers, ConcurrentReads<4>},
      {bare, "4 B reads, 16 threads", "Paired/ConcurrentReads16/4", Floor::None,
       4, NinetyPercentThroughput, peers, ConcurrentReads<16>},
      {bare, "4 B reads, 64 threads", "Paired/ConcurrentReads64/4", Floor::None,
       4, NinetyPercentThroughput, peers, ConcurrentReads<64>},
      {bare, "64 KiB reads, 16 threads", "Paired/ConcurrentReads16/65536",
       Floor::None, 64 * KiB, NinetyPercentThroughput, peers,
       ConcurrentReads<16>},
      {bare, "NewTargetAdapter / one GetTargetAdapter, 64 CPUs",
       "Paired/NewTargetAdapterVsLookup", Floor::None, 0, 1.50, peers,
       NewTargetAdapterVsLookup},
      {bare, "NewTargetAdapter / one bare Ice round trip, 1 CPU",
       "Paired/NewTargetAdapterVsBareRoundTrip1", Floor::None, 0, 1.30, peers,
       NewTargetAdapterVsBareRoundTripAt<1>},
      {bare, "NewTargetAdapter / one bare Ice round trip, 64 CPUs",
       "Paired/NewTargetAdapterVsBareRoundTrip", Floor::None, 0, 1.30, peers,
       NewTargetAdapterVsBareRoundTrip},
      {bare, "NewTargetAdapter / one bare Ice round trip, 1,024 CPUs",
       "Paired/NewTargetAdapterVsBareRoundTrip1024", Floor::None, 0, 1.30,
       peers, NewTargetAdapterVsBareRoundTripAt<1024>},
      {bare, "4 B reads, 8 processes", "Paired/ProcessReads8/4", Floor::None, 4,
       NinetyPercentThroughput, peers, ProcessReads},
      {bare, "64 KiB reads, 8 processes", "Paired/ProcessReads8/65536",
       Floor::None, 64 * KiB, NinetyPercentThroughput, peers, ProcessReads},
      {gdb, "MemoryRead 4 B", "Gdb/MemoryRead/4", Floor::TcpRead, 4,
       TwentyTimesFaster, Needs::Gdb, MemoryReadVsGdb},
      {gdb, "MemoryRead 64 KiB", "Gdb/MemoryRead/65536", Floor::TcpRead,
       64 * KiB, TwentyTimesFaster, Needs::Gdb, MemoryReadVsGdb},
      {gdb, "MemoryRead 512 KiB", "Gdb/MemoryRead/524288", Floor::TcpRead,
       512 * KiB, TwentyTimesFaster, Needs::Gdb, MemoryReadVsGdb},
      {gdb, "gdb through karvel-gdbserver, 4 B read", "Gdb/Bridge/4",
       Floor::None, 4, 2.0, Needs::Gdb, BridgeVsGdbserver},
      {gdb, "gdb through karvel-gdbserver, 64 KiB read", "Gdb/Bridge/65536",
       Floor::None, 64 * KiB, 1.10, Needs::Gdb, BridgeVsGdbserver},
      {gdb, "gdb through karvel-gdbserver, 4 B write", "Gdb/BridgeWrite/4",
       Floor::None, 4, 2.0, Needs::Gdb, BridgeWriteVsGdbserver},
      {gdb, "gdb through karvel-gdbserver, 64 KiB write",
       "Gdb/BridgeWrite/65536", Floor::None, 64 * KiB, 1.10, Needs::Gdb,
       BridgeWriteVsGdbserver},
      {sim, "MemoryRead 4 B, written / never written", "Sim/ReadWritten/4",
       Floor::TcpRead, 4, 0, Needs::Sim, SimReadWrittenVsBlank},
      {sim, "MemoryRead 64 KiB, written / never written",
       "Sim/ReadWritten/65536", Floor::TcpRead, 64 * KiB, 0, Needs::Sim,
       SimReadWrittenVsBlank},
      {sim, "MemoryRead 512 KiB, written / never written",
       "Sim/ReadWritten/524288", Floor::TcpRead, 512 * KiB, 1.20, Needs::Sim,
       SimReadWrittenVsBlank},
      {Section::SimHost, "MemoryRead 512 KiB", "Sim/ReadVsFakeHost/524288",
       Floor::TcpRead, 512 * KiB, 0, Needs::Sim, SimReadVsFakeHost},
      {Section::Tools, "karvel dump 16 MiB", "Tools/Dump/16777216", Floor::None,
       16 * 1024 * KiB, 1.5, Needs::Sim, DumpVsTcp, "", "ms", 5},
      {Section::Tools, "karvel dump 16 MiB, Ice.MessageSizeMax 64 MiB",
       "Tools/DumpLargeLimit/16777216", Floor::None, 16 * 1024 * KiB, 1.5,
       Needs::Sim, DumpLargeLimitVsTcp, "", "ms", 5},
      {Section::Tools, "karvel restore 16 MiB", "Tools/Restore/16777216",
       Floor::None, 16 * 1024 * KiB, 2.0, Needs::Sim, RestoreVsTcp, "", "ms",
       5},
  };
}

// What it takes to register one floor and read its result. A null counter means the floor's time
// is the result.
struct FloorBenchmark {
  const char *name;
  /// Sized floors take the figure's byte count (at least one word).
  bool sized;
  // Null only in the row for Floor::None, which is how FloorName recognises that there is nothing
  // to run.
  Benchmark run;
  const char *counter;
};

// Maps a floor to its row. The returned reference stays valid after the call because the table is
// static.
const FloorBenchmark &FloorOf(Floor floor) {
  // One row per Floor enumerator, in the same order: TcpRead has value 1 and so picks the second
  // row. A new enumerator needs its row at the matching position.
  static const FloorBenchmark floors[] = {
      {"", false, nullptr, nullptr},
      {"Floor/TcpRead", true, FloorTcpRead, nullptr},
      {"Floor/TcpWrite", true, FloorTcpWrite, nullptr},
      {"Floor/HostEventCost", false, FloorHostEventCost, nullptr},
      {"Floor/BrokerEventRate", false, FloorBrokerEventRate, "events_per_s"},
  };
  return floors[static_cast<int>(floor)];
}

// Raises small counts to 4, so calls that move no memory still get a floor that exchanges one
// word. RegisterRead has 0 bytes and therefore shares Floor/TcpRead/4 with the 4 B memory read.
std::int64_t FloorBytes(std::int64_t bytes) { return bytes < 4 ? 4 : bytes; }

// Registers one benchmark under exactly this name; floors and figures both come through here.
void RegisterOne(const std::string &name, Benchmark run, std::int64_t bytes,
                 int iterations) {
  // The lambda copies the function and byte count because the benchmark runs later, after this
  // call has returned and its parameters are gone.
  auto *registered = benchmark::RegisterBenchmark(
      name.c_str(),
      [run, bytes](benchmark::State &state) { run(state, bytes); });
  // Applies to every floor and figure alike; a row's own unit field plays no part in registration.
  registered->Unit(benchmark::kMicrosecond);
  if (iterations > 0)
    registered->Iterations(iterations);
}

} // namespace

// The table is built on the first call and then shared, so references to its rows hold for the
// rest of the run.
const std::vector<Figure> &Figures() {
  static const std::vector<Figure> figures = MakeFigures();
  return figures;
}

const SectionInfo &Describe(Section section) {
  // One row per Section enumerator, in enum order, each giving title, reference and subject.
  // Adjacent string literals join into one title, so a missing comma between fields would merge
  // them silently.
  static const SectionInfo sections[] = {
      {"Karvel against bare Ice", "bare Ice", "library"},
      {"Karvel against gdb with gdbserver (reads of a live process, gdb's "
       "caches off); ratio = library / gdbserver",
       "gdbserver", "library"},
      {"karvel-sim's memory behind the library's channel, through plain Ice "
       "proxies: a CPU whose memory was written against one never written",
       "never written", "written"},
      {"karvel-sim's written CPU against the bench's fake host, behind the "
       "same library channel and plain proxies",
       "fake host", "karvel-sim"},
      {"the karvel command, whole (process start to exit), against a raw C "
       "TCP client process moving the same file over a fresh loopback "
       "connection; in ms",
       "raw TCP", "karvel"},
  };
  return sections[static_cast<int>(section)];
}

// Sized floors carry the raised byte count in their name: TcpRead with 0 bytes gives
// Floor/TcpRead/4, with 4096 bytes Floor/TcpRead/4096. Unsized floors ignore the byte count, so
// every figure using one shares a single benchmark.
std::string FloorName(Floor floor, std::int64_t bytes) {
  const FloorBenchmark &found = FloorOf(floor);
  if (!found.run)
    return {};
  return found.sized
             ? std::string(found.name) + "/" + std::to_string(FloorBytes(bytes))
             : found.name;
}

const char *FloorCounter(Floor floor) { return FloorOf(floor).counter; }

// Must run before the benchmarks are started. The set of names lives only for this call, so a
// second call would register everything again.
void RegisterFigures() {
  std::set<std::string> registered;
  for (const Figure &figure : Figures()) {
    // Skipping the row here also skips its floor, unless another available row asks for the same
    // one.
    if (!Available(figure.needs))
      continue;
    const std::string floor = FloorName(figure.floor, figure.bytes);
    // insert reports true in second only for a new name, so the first row to need a floor
    // registers it, ahead of its own benchmark. The function gets the same raised byte count that
    // the name shows, and 0 iterations whatever the row fixes for itself.
    if (!floor.empty() && registered.insert(floor).second)
      RegisterOne(floor, FloorOf(figure.floor).run, FloorBytes(figure.bytes),
                  0);
    if (registered.insert(figure.name).second)
      RegisterOne(figure.name, figure.run, figure.bytes, figure.iterations);
  }
}

} // namespace KarvelBench
