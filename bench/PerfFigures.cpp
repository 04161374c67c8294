// SPDX-License-Identifier: MIT
#include "PerfFigures.h"

#include "BenchFixture.h"
#include "Benchmarks.h"

#include <Karvel/Karvel.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KarvelBench {

using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

namespace {

// Reads per thread in one round: long enough that starting the threads
// weighs little, short enough for several rounds a repetition.
constexpr int ReadsPerThread = 200;

// One library client and one bare proxy per published CPU, made once. The
// clients are sized as a trace tool sizes its buffers: GetType first.
struct Cpus {
  std::vector<TargetAdapter *> clients;
  std::vector<std::shared_ptr<TargetAdapterICEPrx>> bare;
};

const Cpus &AllCpus() {
  static const Cpus cpus = [] {
    Cpus made;
    for (int i = 0; i < PublishedCpus; ++i) {
      TargetAdapter *client = nullptr;
      if (::NewTargetAdapter(FakeLabel(i).c_str(), &client) != 0 || !client)
        throw std::runtime_error("NewTargetAdapter found no " + FakeLabel(i));
      client->GetType();
      made.clients.push_back(client);
      auto bare = Peers().bareFactory->GetTargetAdapter(FakeLabel(i));
      if (!bare)
        throw std::runtime_error("bare Ice has no " + FakeLabel(i));
      made.bare.push_back(bare);
    }
    return made;
  }();
  return cpus;
}

// Runs `read(cpu)` ReadsPerThread times on each of `threads` threads, thread
// t on CPU t modulo the published ones; the wall time of the whole round, or
// a negative one when a read failed.
double Round(int threads, const std::function<bool(int)> &read) {
  std::vector<std::thread> running;
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (int i = 0; i < ReadsPerThread; ++i)
        if (!read(t % PublishedCpus))
          failed = true;
    });
  for (std::thread &thread : running)
    thread.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  return failed ? -1 : seconds;
}

} // namespace

template <int Threads>
void ConcurrentReads(benchmark::State &state, std::int64_t bytes) {
  const Cpus &cpus = AllCpus();
  const int length = static_cast<int>(bytes);
  // One buffer per thread slot, sized as the clients' GetType says.
  std::vector<std::vector<int>> buffers(
      Threads, std::vector<int>(static_cast<std::size_t>((length + 3) / 4)));
  const std::function<bool(int)> bare = [&](int cpu) {
    MemoryWordSeq data;
    int readLength = 0;
    return cpus.bare[cpu]->MemoryRead({0, 0}, length, data, readLength) == 0;
  };
  const std::function<bool(int)> library = [&](int cpu) {
    std::vector<int> &buffer = buffers[cpu % Threads];
    return cpus.clients[cpu]->MemoryRead(buffer.data(), 0, length, 0) == 0;
  };
  double bareTime = 0, libraryTime = 0;
  if (!AlternatedRounds(
          state,
          [&](bool subject) {
            return Round(Threads, subject ? library : bare);
          },
          bareTime, libraryTime))
    return;
  SetReadsPair(
      state, static_cast<double>(state.iterations()) * Threads * ReadsPerThread,
      bareTime, libraryTime);
}

template void ConcurrentReads<1>(benchmark::State &, std::int64_t);
template void ConcurrentReads<4>(benchmark::State &, std::int64_t);
template void ConcurrentReads<16>(benchmark::State &, std::int64_t);
template void ConcurrentReads<64>(benchmark::State &, std::int64_t);

void NewTargetAdapterVsLookup(benchmark::State &state, std::int64_t) {
  const std::string last = FakeLabel(PublishedCpus - 1);
  PairedCalls(
      state,
      [&](Clock::duration &total) {
        const auto start = Clock::now();
        const bool found =
            Peers().libraryFactory->GetTargetAdapter(last) != nullptr;
        total += Clock::now() - start;
        return found;
      },
      [&](Clock::duration &total) {
        return TimedNewTargetAdapter(last, total);
      },
      "a lookup failed");
}

} // namespace KarvelBench
