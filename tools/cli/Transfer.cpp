// SPDX-License-Identifier: MIT
#include "cli/Transfer.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace KarvelCli {
namespace {

using Orvo::Mek::Wexen::TargetAdapter;

constexpr int BarWidth = 30;

class ProgressBar {
public:
  ProgressBar(bool wanted, std::uint64_t total)
      : wanted(wanted), total(total), start(std::chrono::steady_clock::now()) {}
  ~ProgressBar() {
    if (drawn)
      std::cerr << "\r" << std::string(lastWidth, ' ') << "\r" << std::flush;
  }
  void Advance(std::uint64_t bytes) {
    done += bytes;
    // A transfer done before its bar ever showed leaves nothing to see.
    if (!wanted || (!drawn && done >= total))
      return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    if (!drawn && total <= ProgressThresholdBytes &&
        seconds < ProgressAfterSeconds)
      return;
    // Redrawn as the share moves, or now and then for the rate.
    const int percent = static_cast<int>(done * 100 / total);
    if (drawn && percent == lastPercent && seconds - lastDrawn < 0.5)
      return;
    // A rate needs some time behind it to mean anything.
    const std::string line =
        ProgressLine(done, total, seconds >= 0.5 ? seconds : 0);
    std::cerr << "\r" << line
              << std::string(
                     lastWidth > line.size() ? lastWidth - line.size() : 0, ' ')
              << std::flush;
    lastWidth = std::max(lastWidth, line.size());
    lastPercent = percent;
    lastDrawn = seconds;
    drawn = true;
  }

private:
  const bool wanted;
  const std::uint64_t total;
  const std::chrono::steady_clock::time_point start;
  std::uint64_t done = 0;
  bool drawn = false;
  int lastPercent = -1;
  double lastDrawn = 0;
  std::size_t lastWidth = 0;
};

std::uint32_t UnitSize(int type) { return Karvel::UnitSize(type); }

// True when the range of a failed call goes through in calls of at most
// PartBytes: then only its size was refused. The parts repeat the failed
// call's own words, so a write sends nothing it was not told to.
template <class Call>
bool FitsInParts(const TransferRequest &request, Call &call, int address,
                 std::uint32_t units) {
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(request.type);
  const std::uint32_t partUnits =
      PartBytes / 4 * Karvel::UnitsPerWord(request.type);
  for (std::uint32_t done = 0; done < units; done += partUnits) {
    const std::uint32_t part = std::min(partUnits, units - done);
    const int partAddress =
        static_cast<int>(static_cast<std::uint32_t>(address) + done);
    if (call(partAddress, part, done / unitsPerWord, true) != 0)
      return false;
  }
  return true;
}

// Calls one transfer step per chunk: `call(address, units, firstWord,
// again)` returns the target's status; `again` asks it to send part of the
// call it just made, from word `firstWord` of it. It may end the transfer
// early by setting `stopped`.
template <class Call>
bool Transfer(const TransferRequest &request, Call call, const bool &stopped,
              TransferFailure &failure) {
  std::uint32_t chunk = ChunkUnits(request.type, request.messageBytes);
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(request.type);
  ProgressBar bar(request.progress, request.units * UnitSize(request.type));
  std::uint64_t done = 0;
  bool toldSmaller = false;
  auto lastAnswer = request.started;
  while (done < request.units && !stopped) {
    const auto units = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(chunk, request.units - done));
    // Addresses wrap in 32 bits, as the target's own do.
    const int address =
        static_cast<int>(static_cast<std::uint32_t>(request.address) +
                         static_cast<std::uint32_t>(done));
    if (request.interrupt && request.interrupt->load()) {
      failure = TransferFailure{0, address, units, 0, false, true, {}};
      return false;
    }
    const std::uint32_t bytes =
        Karvel::TransferSize(request.type, static_cast<int>(units));
    const int status = call(address, units, 0, false);
    if (status != 0) {
      failure =
          TransferFailure{status, address, units, bytes, false, false, {}};
      if (status == -1 && request.lostLink)
        failure.lostLink = request.lostLink(lastAnswer);
      if (!failure.lostLink.empty())
        return false;
      // The library answers -1 for a message its debugger will not take.
      const bool fitsInParts = status == -1 && bytes > PartBytes &&
                               FitsInParts(request, call, address, units);
      if (!fitsInParts)
        return false;
      // Only the size was refused: this range and the rest go again in
      // calls half as large, down to the parts that went through.
      const std::uint32_t half =
          std::max(units / 2 / unitsPerWord * unitsPerWord,
                   PartBytes / 4 * unitsPerWord);
      if (request.smaller && !toldSmaller)
        request.smaller(
            bytes, Karvel::TransferSize(request.type, static_cast<int>(half)));
      toldSmaller = true;
      chunk = half;
      continue;
    }
    done += units;
    lastAnswer = std::chrono::steady_clock::now();
    bar.Advance(static_cast<std::uint64_t>(units) * UnitSize(request.type));
  }
  return true;
}

} // namespace

std::uint32_t ChunkUnits(int type, std::uint64_t messageBytes) {
  std::uint64_t bytes = LargestCallBytes;
  if (messageBytes != 0)
    bytes = std::min(bytes, messageBytes > 2 * MessageOverheadBytes
                                ? messageBytes - MessageOverheadBytes
                                : MessageOverheadBytes);
  const std::uint64_t words = std::max<std::uint64_t>(bytes / 4, 1);
  const std::uint64_t units = words * Karvel::UnitsPerWord(type);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(units, std::numeric_limits<int>::max()));
}

namespace {

bool ReadInOrder(TargetAdapter &adapter, const TransferRequest &request,
                 const WordSink &sink, TransferFailure &failure,
                 std::string &error) {
  std::vector<int> words;
  std::vector<int> part;
  bool stopped = false;
  const bool ok = Transfer(
      request,
      [&](int address, std::uint32_t units, std::uint32_t, bool again) {
        std::vector<int> &into = again ? part : words;
        into.assign(
            Karvel::TransferSize(request.type, static_cast<int>(units)) / 4, 0);
        const int status = adapter.MemoryRead(
            into.data(), address, static_cast<int>(units), request.page);
        if (status != 0 || again)
          return status;
        error = sink(words, units);
        stopped = !error.empty();
        return 0;
      },
      stopped, failure);
  return ok && !stopped;
}

bool WriteInOrder(TargetAdapter &adapter, const TransferRequest &request,
                  const WordSource &source, TransferFailure &failure,
                  std::string &error) {
  std::vector<int> words;
  bool stopped = false;
  const bool ok = Transfer(
      request,
      [&](int address, std::uint32_t units, std::uint32_t firstWord,
          bool again) {
        if (!again) {
          // The source fills every word: the buffer is reused as it is.
          words.resize(
              Karvel::TransferSize(request.type, static_cast<int>(units)) / 4);
          const std::uint64_t offset =
              static_cast<std::uint32_t>(address) -
              static_cast<std::uint32_t>(request.address);
          error = source(words, units, offset);
          stopped = !error.empty();
          if (stopped)
            return 0;
        }
        return adapter.MemoryWrite(words.data() + firstWord, address,
                                   static_cast<int>(units), request.page);
      },
      stopped, failure);
  return ok && !stopped;
}

// Runs the calls posted to it one at a time, in order, on a thread of its
// own kept for a whole transfer: a thread made per call cost its start each
// time.
class LaneThread {
public:
  LaneThread() : thread([this] { Run(); }) {}
  ~LaneThread() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
  LaneThread(const LaneThread &) = delete;
  LaneThread &operator=(const LaneThread &) = delete;

  std::future<int> Post(std::function<int()> call) {
    std::packaged_task<int()> task(std::move(call));
    std::future<int> status = task.get_future();
    {
      std::lock_guard<std::mutex> guard(mutex);
      pending.push_back(std::move(task));
    }
    wake.notify_one();
    return status;
  }

private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !pending.empty(); });
      if (pending.empty())
        return;
      std::packaged_task<int()> task = std::move(pending.front());
      pending.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::packaged_task<int()>> pending; // under `mutex`
  bool stopping = false;                         // under `mutex`
  std::thread thread;                            // last: starts on the rest
};

// One call of an overlapped transfer: its range and words, and the status
// its adapter's thread answers.
struct Flight {
  std::uint64_t offset = 0;
  std::uint32_t units = 0;
  std::vector<int> words;
  std::future<int> status;
};

int AddressAt(const TransferRequest &request, std::uint64_t offset) {
  return static_cast<int>(static_cast<std::uint32_t>(request.address) +
                          static_cast<std::uint32_t>(offset));
}

// The rest of a transfer from `offset`, made one call at a time.
TransferRequest Rest(const TransferRequest &request, std::uint64_t offset) {
  TransferRequest rest = request;
  rest.lanes.clear();
  rest.address = AddressAt(request, offset);
  rest.units = request.units - offset;
  rest.started = std::chrono::steady_clock::now();
  return rest;
}

// Keeps one call per adapter in flight. `start(flight, adapter)` fills the
// flight's words if it writes and returns the call to run on the adapter's
// thread (a non-empty `error` stops the transfer); `finish(flight)` takes a
// completed call's words in order. Returns the offset where the overlap
// ended: the transfer's end, a failed call, an interrupt or a stop. A call
// that failed with the connection lost leaves its reason in `failure`.
template <class Start, class Finish>
std::uint64_t Overlap(TargetAdapter &adapter, const TransferRequest &request,
                      Start start, Finish finish, bool &stopped,
                      TransferFailure &failure) {
  std::vector<TargetAdapter *> adapters = {&adapter};
  adapters.insert(adapters.end(), request.lanes.begin(), request.lanes.end());
  const std::uint32_t chunk = ChunkUnits(request.type, request.messageBytes);
  ProgressBar bar(request.progress, request.units * UnitSize(request.type));
  std::deque<std::unique_ptr<Flight>> flights;
  // Flights taken in order, with their buffers, for the calls after them: a
  // fresh buffer per call would be faulted in and zeroed each time.
  std::vector<std::unique_ptr<Flight>> spare;
  // Destroyed before the flights: each ends the calls it holds first.
  std::vector<std::unique_ptr<LaneThread>> threads;
  for (std::size_t i = 0; i < adapters.size(); ++i)
    threads.push_back(std::make_unique<LaneThread>());
  std::uint64_t next = 0;      // first unit not yet sent
  std::uint64_t completed = 0; // units taken in order
  std::size_t lane = 0;
  bool ending = false;
  auto lastAnswer = request.started;
  for (;;) {
    // Each adapter's previous call was taken before it gets the next one.
    while (!ending && next < request.units &&
           flights.size() < adapters.size()) {
      if (request.interrupt && request.interrupt->load()) {
        ending = true;
        break;
      }
      std::unique_ptr<Flight> flight;
      if (spare.empty()) {
        flight = std::make_unique<Flight>();
      } else {
        flight = std::move(spare.back());
        spare.pop_back();
      }
      flight->offset = next;
      flight->units = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(chunk, request.units - next));
      // Words of an earlier call until `start` fills or zeroes them.
      flight->words.resize(
          Karvel::TransferSize(request.type, static_cast<int>(flight->units)) /
          4);
      const std::size_t on = lane++ % adapters.size();
      auto call = start(*flight, *adapters[on]);
      if (stopped) {
        ending = true;
        break;
      }
      flight->status = threads[on]->Post(std::move(call));
      next += flight->units;
      flights.push_back(std::move(flight));
    }
    if (flights.empty())
      return completed;
    std::unique_ptr<Flight> done = std::move(flights.front());
    flights.pop_front();
    const int status = done->status.get();
    if (ending)
      continue;
    if (status != 0) {
      // Drained above; the rest goes in order from this call, unless the
      // connection is gone.
      ending = true;
      if (status == -1 && request.lostLink) {
        failure = TransferFailure{status,      AddressAt(request, done->offset),
                                  done->units, 0,
                                  false,       false,
                                  {}};
        failure.lostLink = request.lostLink(lastAnswer);
      }
      continue;
    }
    if (!finish(*done)) {
      ending = true;
      continue;
    }
    completed += done->units;
    lastAnswer = std::chrono::steady_clock::now();
    bar.Advance(static_cast<std::uint64_t>(done->units) *
                UnitSize(request.type));
    spare.push_back(std::move(done));
  }
}

} // namespace

bool ReadMemory(TargetAdapter &adapter, const TransferRequest &request,
                const WordSink &sink, TransferFailure &failure,
                std::string &error) {
  if (request.lanes.empty())
    return ReadInOrder(adapter, request, sink, failure, error);
  bool stopped = false;
  const std::uint64_t completed = Overlap(
      adapter, request,
      [&](Flight &flight, TargetAdapter &lane) {
        const int address = AddressAt(request, flight.offset);
        Flight *into = &flight;
        return [&lane, into, address, &request] {
          // A reply shorter than the call leaves zeros, never an earlier
          // call's words. Cleared on the lane's thread, beside the file
          // writes of the calls before it.
          std::fill(into->words.begin(), into->words.end(), 0);
          return lane.MemoryRead(into->words.data(), address,
                                 static_cast<int>(into->units), request.page);
        };
      },
      [&](Flight &flight) {
        error = sink(flight.words, flight.units);
        stopped = !error.empty();
        return !stopped;
      },
      stopped, failure);
  if (stopped || !failure.lostLink.empty())
    return false;
  if (completed == request.units)
    return true;
  return ReadInOrder(adapter, Rest(request, completed), sink, failure, error);
}

bool WriteMemory(TargetAdapter &adapter, const TransferRequest &request,
                 const WordSource &source, TransferFailure &failure,
                 std::string &error) {
  if (request.lanes.empty())
    return WriteInOrder(adapter, request, source, failure, error);
  bool stopped = false;
  const std::uint64_t completed = Overlap(
      adapter, request,
      [&](Flight &flight, TargetAdapter &lane) {
        error = source(flight.words, flight.units, flight.offset);
        stopped = !error.empty();
        const int address = AddressAt(request, flight.offset);
        Flight *from = &flight;
        return [&lane, from, address, &request] {
          return lane.MemoryWrite(from->words.data(), address,
                                  static_cast<int>(from->units), request.page);
        };
      },
      [](Flight &) { return true; }, stopped, failure);
  if (stopped || !failure.lostLink.empty())
    return false;
  if (completed == request.units)
    return true;
  const std::uint64_t offset = completed;
  return WriteInOrder(
      adapter, Rest(request, offset),
      [&](std::vector<int> &words, std::uint32_t units, std::uint64_t at) {
        return source(words, units, offset + at);
      },
      failure, error);
}

bool Wraps(int address, std::uint64_t units) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(address)) +
             units >
         0x100000000ull;
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total,
                         double seconds) {
  const std::uint64_t shownTotal = total == 0 ? 1 : total;
  const int filled = static_cast<int>(done * BarWidth / shownTotal);
  const int percent = static_cast<int>(done * 100 / shownTotal);
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3d%%  %.1f of %.1f MiB", percent,
                done / 1048576.0, total / 1048576.0);
  std::string line = "[" + std::string(filled, '#') +
                     std::string(BarWidth - filled, ' ') + tail;
  if (seconds <= 0 || done == 0)
    return line;
  const double rate = done / seconds;
  const auto left = static_cast<std::uint64_t>(
      (total > done ? total - done : 0) / rate + 0.5);
  char speed[64];
  std::snprintf(speed, sizeof speed, "  %.1f MiB/s  %llu:%02llu left",
                rate / 1048576.0, static_cast<unsigned long long>(left / 60),
                static_cast<unsigned long long>(left % 60));
  return line + speed;
}

} // namespace KarvelCli
