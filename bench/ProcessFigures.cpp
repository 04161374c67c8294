// SPDX-License-Identifier: MIT
#include "ProcessFigures.h"

#include "BenchFixture.h"
#include "Benchmarks.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace KarvelBench {

using Clock = std::chrono::steady_clock;

namespace {

// Reads per process in one round, as many as a thread of ConcurrentReads
// makes.
constexpr int ReadsPerProcess = 200;

// Times work that spans whole processes and publishes each result as a reference and subject pair.
// ProcessReads keeps two gangs of reader processes alive and opens every round with a line to each
// reader, CommandVsTcp starts a fresh process per transfer, and BridgeAgainstGdbserver drives two
// gdb sessions that stay open. The gangs, the dump setup and the bridge are function-local
// statics, made on first use and shared by later calls. A dump or bridge setup that fails its
// checks leaves a text that becomes the skip message, while a gang that does not start throws.
std::string PeerProgram() {
#ifdef KARVEL_BENCH_PEER
  return KARVEL_BENCH_PEER;
#else
  return {};
#endif
}

// Empty when the build defines no KARVEL_BENCH_CLI; Dumps tests for that before it starts
// anything, and the figures are then skipped.
std::string CliProgram() {
#ifdef KARVEL_BENCH_CLI
  return KARVEL_BENCH_CLI;
#else
  return {};
#endif
}

std::string BridgeProgram() {
#ifdef KARVEL_BENCH_BRIDGE
  return KARVEL_BENCH_BRIDGE;
#else
  return {};
#endif
}

std::string TcpProgram() {
#ifdef KARVEL_BENCH_TCP
  return KARVEL_BENCH_TCP;
#else
  return {};
#endif
}

std::string SimProgram() {
#ifdef KARVEL_BENCH_SIM
  return KARVEL_BENCH_SIM;
#else
  return {};
#endif
}

// GangProcesses readers of one side, started once per size and kept for the
// run: starting a process and connecting is not what the figure is about.
using Gang = std::vector<std::unique_ptr<Peer>>;

Gang StartGang(std::int64_t bytes, bool bare) {
  Gang gang;
  for (int cpu = 0; cpu < GangProcesses; ++cpu) {
    std::vector<std::string> argv{PeerProgram(), "gang",
                                  std::to_string(ReadsPerProcess),
                                  std::to_string(bytes), std::to_string(cpu)};
    // The trailing proxy string is the only difference between the two sides' command lines.
    if (bare)
      argv.push_back(Peers().plain->proxyToString(Peers().bareCpu->ice_identity(
          Ice::stringToIdentity(FakeLabel(cpu)))));
    gang.push_back(StartPeer(argv, Peers().scratch));
  }
  // Waiting begins only after all processes are started, so their start-ups overlap. Once every
  // "ready" is in, no later round includes connection time.
  std::string line;
  for (auto &peer : gang)
    if (!WaitForPrefix(*peer, "ready", line))
      throw std::runtime_error("a reading process did not start");
  return gang;
}

Gang &GangOf(std::int64_t bytes, bool bare) {
  static std::map<std::pair<std::int64_t, bool>, Gang> gangs;
  // References into a std::map survive later insertions, so ProcessReads can hold the bare gang
  // while the library gang is added. If StartGang throws, the entry stays empty and the next call
  // tries again.
  Gang &gang = gangs[{bytes, bare}];
  if (gang.empty())
    gang = StartGang(bytes, bare);
  return gang;
}

// One round: every process reads at once; the wall time until the last is
// done, or a negative one when a read failed.
double GangRound(Gang &gang) {
  const auto start = Clock::now();
  for (auto &peer : gang)
    peer->Send("go");
  bool ok = true;
  std::string line;
  // `ok` stands last so that ReadLine runs for each process even after a failure. Put first, it
  // would short-circuit, and the unread "done" lines would be taken as answers to the next round.
  for (auto &peer : gang)
    ok = peer->ReadLine(line, std::chrono::seconds(30)) && line == "done" && ok;
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? seconds : -1;
}

// karvel-sim of its own for the dumps, so that the restores leave the other
// figures' CPUs alone; one CPU of one-byte units, written whole once.
// Beside the default directory, one whose configuration raises
// Ice.MessageSizeMax far above the transfer, as a user moving large images
// might.
struct DumpSetup {
  std::string directory;
  std::string largeLimitDirectory;
  std::string image;
  // Held here so that the simulator, and the memory the first restore wrote, stay available to
  // every later transfer.
  std::unique_ptr<Peer> sim;
  // Why the setup cannot be used; empty when it is complete.
  std::string missing;
};

// Runs a process to its end, waiting up to 120 seconds; callers take 0 as success and any other
// result as a failed transfer.
int RunIn(const std::string &directory, std::vector<std::string> argv) {
  auto process = StartPeer(argv, directory, true);
  return process->WaitForEnd(std::chrono::seconds(120));
}

int RunKarvel(const DumpSetup &setup, const std::vector<std::string> &words,
              bool largeLimit = false) {
  std::vector<std::string> argv{CliProgram(), "--cpu", "dump"};
  argv.insert(argv.end(), words.begin(), words.end());
  // The working directory selects the configuration, since each of the two holds its own
  // trace_client_config.txt.
  return RunIn(largeLimit ? setup.largeLimitDirectory : setup.directory, argv);
}

DumpSetup &Dumps(std::int64_t bytes) {
  // Runs once, on the first call, so the image has the size of that call's `bytes` and later calls
  // get the same setup. Failures return normally with `missing` set, which keeps them from being
  // retried by each benchmark.
  static DumpSetup setup = [bytes] {
    DumpSetup made;
    if (CliProgram().empty() || SimProgram().empty()) {
      made.missing = "karvel or karvel-sim not built";
      return made;
    }
    made.directory = Peers().scratch + "/dump";
    std::filesystem::create_directory(made.directory);
    KarvelTest::ConfigBuilder builder;
    builder.Factory(KarvelTest::PickFreePort());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the simulator starts in this directory.
    std::ofstream(made.directory + "/trace_client_config.txt")
        << builder.Text();
    made.largeLimitDirectory = Peers().scratch + "/dump-large-limit";
    std::filesystem::create_directory(made.largeLimitDirectory);
    // Ice counts this limit in KiB: 65536 KiB is 64 MiB, four times a 16 MiB transfer. The factory
    // port is the same in both files, so both reach the same simulator.
    std::ofstream(made.largeLimitDirectory + "/trace_client_config.txt")
        << builder.Text() << "Ice.MessageSizeMax=65536\n";
    made.sim = StartPeer({SimProgram(), "--no-events", "--cpu",
                          "label=dump,type=1200,proctype=1200,procid=0x404800"},
                         made.directory);
    std::string line;
    if (!WaitForPrefix(*made.sim, "karvel-sim: ready", line)) {
      made.missing = "karvel-sim did not start";
      return made;
    }
    made.image = made.directory + "/image.bin";
    std::ofstream(made.image, std::ios::binary)
        << std::string(static_cast<std::size_t>(bytes), '\x5a');
    // Also proves the whole path from command to simulator once, outside any timing; the image
    // stream above is already closed, so the command reads a full file.
    if (RunKarvel(made, {"restore", made.image, "0"}) != 0)
      made.missing = "the first karvel restore failed";
    return made;
  }();
  return setup;
}

// The whole karvel command against the whole raw TCP client process,
// alternating: both start a process, connect, and read or write the file in
// the same directory.
void CommandVsTcp(benchmark::State &state, std::int64_t bytes, bool restore,
                  bool largeLimit = false) {
  DumpSetup &setup = Dumps(bytes);
  // The raw client is checked here because Dumps covers only karvel and karvel-sim. A setup
  // failure takes precedence in the message.
  if (!setup.missing.empty() || TcpProgram().empty()) {
    state.SkipWithError(setup.missing.empty() ? "karvel_bench_tcp not built"
                                              : setup.missing.c_str());
    return;
  }
  const std::string out = setup.directory + "/dump.bin";
  const std::vector<std::string> command =
      restore
          ? std::vector<std::string>{"restore", setup.image, "0"}
          : std::vector<std::string>{"dump", "0", std::to_string(bytes), out};
  // A restore reads the same image on both sides; a dump writes to separate files, so neither side
  // overwrites the other's output.
  const std::vector<std::string> raw{
      TcpProgram(), restore ? "put" : "get", std::to_string(Peers().tcpPort),
      std::to_string(bytes),
      restore ? setup.image : setup.directory + "/tcp.bin"};
  Clock::duration tcp{}, karvel{};
  bool karvelFirst = false;
  auto timeTcp = [&] {
    const auto start = Clock::now();
    // The clock covers process start, connection, transfer and exit, as it does for karvel below.
    const bool ok = RunIn(setup.directory, raw) == 0;
    tcp += Clock::now() - start;
    return ok;
  };
  auto timeKarvel = [&] {
    const auto start = Clock::now();
    const bool ok = RunKarvel(setup, command, largeLimit) == 0;
    karvel += Clock::now() - start;
    return ok;
  };
  for (auto _ : state) {
    // The && stops at the first failure, and the benchmark then ends without a pair, so a total
    // never includes an iteration that only one side finished.
    const bool ok =
        karvelFirst ? timeKarvel() && timeTcp() : timeTcp() && timeKarvel();
    if (!ok) {
      state.SkipWithError("a transfer failed");
      return;
    }
    karvelFirst = !karvelFirst;
  }
  // Turns summed seconds into mean milliseconds: 0.5 s over 10 iterations is 0.5 * 100 = 50 ms.
  const double millis = 1e3 / static_cast<double>(state.iterations());
  SetPair(state, "", std::chrono::duration<double>(tcp).count() * millis,
          std::chrono::duration<double>(karvel).count() * millis);
}

} // namespace

void ProcessReads(benchmark::State &state, std::int64_t bytes) {
  Gang &bare = GangOf(bytes, true);
  Gang &library = GangOf(bytes, false);
  double bareTime = 0, libraryTime = 0;
  if (!AlternatedRounds(
          state,
          [&](bool subject) { return GangRound(subject ? library : bare); },
          bareTime, libraryTime))
    return;
  // Each iteration counts 8 * 200 = 1600 reads per side, so 10 iterations divide each side's time
  // by 16000.
  SetReadsPair(state,
               static_cast<double>(state.iterations()) * GangProcesses *
                   ReadsPerProcess,
               bareTime, libraryTime);
}

namespace {

// gdb through karvel-gdbserver against gdb through gdbserver, each moving
// `bytes` in turn, the first side alternating.
void BridgeAgainstGdbserver(benchmark::State &state, std::int64_t bytes,
                            bool write) {
  // Static like the bridge, because the initializer runs only once but its reason must be there
  // for every later call.
  static std::string missing;
  // One session serves reads and writes of every size, hence LargestTransfer rather than `bytes`
  // in its set-up.
  static std::unique_ptr<GdbReader> bridge =
      []() -> std::unique_ptr<GdbReader> {
    if (BridgeProgram().empty()) {
      missing = "karvel-gdbserver not built";
      return nullptr;
    }
    // The bridge describes an arm CPU, which only gdb-multiarch knows.
    const std::string gdb = FindOnPath("gdb-multiarch");
    if (gdb.empty()) {
      missing = "gdb-multiarch not installed";
      return nullptr;
    }
    // An exception leaving the initializer would make the next call run it again. Caught here, it
    // becomes a null bridge with a reason, and later benchmarks skip at once.
    try {
      return GdbReader::ThroughBridge(BridgeProgram(), gdb, Peers().scratch,
                                      FakeLabel(0), LargestTransfer);
    } catch (const std::exception &ex) {
      missing = ex.what();
      return nullptr;
    }
  }();
  if (!bridge) {
    state.SkipWithError(missing.c_str());
    return;
  }
  const auto size = static_cast<std::size_t>(bytes);
  Clock::duration server{}, bridged{};
  bool bridgeFirst = false;
  // Both sides go through the same GdbReader calls, so the pair differs in the server behind gdb
  // and not in how gdb is driven.
  auto timeOne = [&](GdbReader &reader, Clock::duration &total) {
    const auto start = Clock::now();
    const bool ok = write ? reader.Write(size) : reader.Read(size);
    total += Clock::now() - start;
    return ok;
  };
  for (auto _ : state) {
    GdbReader &gdbserver = *Peers().gdb;
    const bool ok =
        bridgeFirst ? timeOne(*bridge, bridged) && timeOne(gdbserver, server)
                    : timeOne(gdbserver, server) && timeOne(*bridge, bridged);
    if (!ok) {
      state.SkipWithError(write ? "a write through gdb failed"
                                : "a read through gdb failed");
      return;
    }
    bridgeFirst = !bridgeFirst;
  }
  // Mean microseconds per transfer: 0.02 s over 100 iterations is 0.02 * 10000 = 200.
  const double micros = 1e6 / static_cast<double>(state.iterations());
  SetPair(state, "", std::chrono::duration<double>(server).count() * micros,
          std::chrono::duration<double>(bridged).count() * micros);
}

} // namespace

void BridgeVsGdbserver(benchmark::State &state, std::int64_t bytes) {
  BridgeAgainstGdbserver(state, bytes, false);
}

void BridgeWriteVsGdbserver(benchmark::State &state, std::int64_t bytes) {
  BridgeAgainstGdbserver(state, bytes, true);
}

void DumpVsTcp(benchmark::State &state, std::int64_t bytes) {
  CommandVsTcp(state, bytes, false);
}

void RestoreVsTcp(benchmark::State &state, std::int64_t bytes) {
  CommandVsTcp(state, bytes, true);
}

void DumpLargeLimitVsTcp(benchmark::State &state, std::int64_t bytes) {
  // Only karvel's working directory changes; the raw client and the files are those of DumpVsTcp.
  CommandVsTcp(state, bytes, false, true);
}

} // namespace KarvelBench
