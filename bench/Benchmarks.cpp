// SPDX-License-Identifier: MIT
#include "Benchmarks.h"

#include "BenchFixture.h"
#include "Loopback.h"

#include <Karvel/Karvel.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace KarvelBench {

void SetPair(benchmark::State &state, const std::string &suffix,
             double reference, double subject) {
  state.counters[CounterReference + suffix] = reference;
  state.counters[CounterSubject + suffix] = subject;
  // No ratio to a reference of zero (a peak that did not grow).
  if (reference > 0)
    state.counters[CounterRatio + suffix] = subject / reference;
}

bool AlternatedRounds(benchmark::State &state,
                      const std::function<double(bool subject)> &round,
                      double &referenceSeconds, double &subjectSeconds) {
  bool subjectFirst = false;
  for (auto _ : state) {
    const double first = round(subjectFirst);
    const double second = round(!subjectFirst);
    if (first < 0 || second < 0) {
      state.SkipWithError("a read failed");
      return false;
    }
    referenceSeconds += subjectFirst ? second : first;
    subjectSeconds += subjectFirst ? first : second;
    subjectFirst = !subjectFirst;
  }
  return true;
}

void PairedCalls(benchmark::State &state, const TimedCall &reference,
                 const TimedCall &subject, const char *failure) {
  Clock::duration referenceTime{}, subjectTime{};
  bool subjectFirst = false;
  for (auto _ : state) {
    const bool ok = subjectFirst
                        ? subject(subjectTime) && reference(referenceTime)
                        : reference(referenceTime) && subject(subjectTime);
    if (!ok) {
      state.SkipWithError(failure);
      return;
    }
    subjectFirst = !subjectFirst;
  }
  const double micros = 1e6 / static_cast<double>(state.iterations());
  SetPair(state, "",
          std::chrono::duration<double>(referenceTime).count() * micros,
          std::chrono::duration<double>(subjectTime).count() * micros);
}

bool TimedNewTargetAdapter(const std::string &label, Clock::duration &total) {
  Orvo::Mek::Wexen::TargetAdapter *adapter = nullptr;
  const auto start = Clock::now();
  const int status = ::NewTargetAdapter(label.c_str(), &adapter);
  total += Clock::now() - start;
  FreeTargetAdapter(adapter);
  return status == 0 && adapter;
}

void SetReadsPair(benchmark::State &state, double reads,
                  double referenceSeconds, double subjectSeconds) {
  SetPair(state, "", referenceSeconds * 1e6 / reads,
          subjectSeconds * 1e6 / reads);
  state.counters["reference_per_s"] = reads / referenceSeconds;
  state.counters["subject_per_s"] = reads / subjectSeconds;
}

using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

namespace {

using Call = std::function<bool()>;

constexpr int RegisterId = 1;
constexpr int ChangedPcCode = 9; // an asynchronous event
constexpr int TargetRunCode = 6; // a synchronous one: ends a burst
constexpr int EventBurst = 1000;
// Asynchronous events between two synchronous ones in the host-cost figure,
// so that unsent requests never pile up in the sender.
constexpr int EventWindow = 256;
const std::string LastLabel = FakeLabel(PublishedCpus - 1);

std::pair<const int *, const int *> Words(const std::vector<int> &words) {
  return {words.data(), words.data() + words.size()};
}

std::vector<int> WordsFor(std::int64_t bytes) {
  return std::vector<int>(static_cast<std::size_t>((bytes + 3) / 4), 0x5a5a);
}

// A call timed whole.
TimedCall Timed(const Call &call) {
  return [call](Clock::duration &total) {
    const auto start = Clock::now();
    const bool ok = call();
    total += Clock::now() - start;
    return ok;
  };
}

void Paired(benchmark::State &state, const Call &reference,
            const Call &subject) {
  PairedCalls(state, Timed(reference), Timed(subject), "a call failed");
}

TargetAdapter &Client() { return *Peers().client; }

bool LibraryRead(std::vector<int> &buffer, int length) {
  return Client().MemoryRead(buffer.data(), 0, length, 0) == 0;
}

bool PlainRead(TargetAdapterICEPrx &cpu, int length) {
  MemoryWordSeq data;
  int readLength = 0;
  return cpu.MemoryRead({0, 0}, length, data, readLength) == 0;
}

// ---- Event senders ------------------------------------------------------

// The transport's floor for an event: one unanswered write as long as the
// Ice request of OnChangedPC("cpu0") (63 bytes with this 8-byte header), and
// a 4-byte exchange as the barrier.
constexpr std::uint32_t EventRequestBytes = 55;
void FloorSendEvent() {
  static const std::vector<unsigned char> request = [] {
    std::vector<unsigned char> bytes(8 + EventRequestBytes, 0x5a);
    const std::uint32_t header[2] = {2, EventRequestBytes};
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
  }();
  KarvelTest::WriteAll(Peers().tcpSocket, request.data(), request.size());
}
void FloorBarrier() {
  const std::uint32_t header[2] = {0, 4};
  std::uint32_t reply = 0;
  if (KarvelTest::WriteAll(Peers().tcpSocket, header, sizeof header))
    KarvelTest::ReadAll(Peers().tcpSocket, &reply, sizeof reply);
}

void BareSendEvent() {
  Peers().bareBroker->OnChangedPCAsync(
      "cpu0", [] {}, [](std::exception_ptr) {});
}
void BareBarrier() { Peers().bareBroker->OnTargetRun("cpu0"); }
void LibrarySendEvent() { Peers().events->OnTargetStateChange(ChangedPcCode); }
void LibraryBarrier() { Peers().events->OnTargetStateChange(TargetRunCode); }

struct EventSide {
  void (*send)();
  void (*barrier)();
  double wall = 0, cpu = 0;
};

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// Requests a peer has counted: broker calls, or the tcp peer's events.
long long ReceivedCount(Peer &peer) {
  peer.Send("count");
  std::string line;
  if (!peer.ReadLine(line, std::chrono::seconds(30)) ||
      line.rfind("count ", 0) != 0)
    return -1;
  return std::atoll(line.c_str() + 6);
}

} // namespace

// ---- Floors ---------------------------------------------------------------

void FloorTcpRead(benchmark::State &state, std::int64_t bytes) {
  const auto size = static_cast<std::uint32_t>(bytes);
  std::vector<unsigned char> reply(size);
  const std::uint32_t header[2] = {0, size};
  for (auto _ : state) {
    if (!KarvelTest::WriteAll(Peers().tcpSocket, header, sizeof header) ||
        !KarvelTest::ReadAll(Peers().tcpSocket, reply.data(), size)) {
      state.SkipWithError("tcp exchange failed");
      break;
    }
  }
}

void FloorTcpWrite(benchmark::State &state, std::int64_t bytes) {
  const auto size = static_cast<std::uint32_t>(bytes);
  std::vector<unsigned char> request(8 + size, 0x5a);
  const std::uint32_t header[2] = {1, size};
  std::memcpy(request.data(), header, sizeof header);
  std::uint32_t ack = 0;
  for (auto _ : state) {
    if (!KarvelTest::WriteAll(Peers().tcpSocket, request.data(),
                              request.size()) ||
        !KarvelTest::ReadAll(Peers().tcpSocket, &ack, sizeof ack)) {
      state.SkipWithError("tcp exchange failed");
      break;
    }
  }
}

// Time the host's thread spends in one asynchronous event of the floor. A
// barrier, untimed, drains the receiver every EventWindow events.
void FloorHostEventCost(benchmark::State &state, std::int64_t) {
  int sent = 0;
  for (auto _ : state) {
    FloorSendEvent();
    if (++sent == EventWindow) {
      state.PauseTiming();
      FloorBarrier();
      sent = 0;
      state.ResumeTiming();
    }
  }
  FloorBarrier();
}

// Events per second the tcp peer receives in bursts of EventBurst.
void FloorBrokerEventRate(benchmark::State &state, std::int64_t) {
  const long long first = ReceivedCount(*Peers().tcp);
  for (auto _ : state) {
    for (int i = 0; i < EventBurst; ++i)
      FloorSendEvent();
    FloorBarrier();
  }
  if (ReceivedCount(*Peers().tcp) - first != state.iterations() * EventBurst) {
    state.SkipWithError("the tcp peer missed events");
    return;
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * EventBurst,
                         benchmark::Counter::kIsRate);
}

// ---- Bare Ice against the library ---------------------------------------

void RegisterRead(benchmark::State &state, std::int64_t) {
  Paired(
      state,
      [] {
        int value = 0;
        return Peers().bareCpu->RegisterRead(RegisterId, value) == 0;
      },
      [] {
        int value = 0;
        return Client().RegisterRead(RegisterId, &value) == 0;
      });
}

void GetType(benchmark::State &state, std::int64_t) {
  Paired(
      state,
      [] {
        int type = 0;
        Peers().bareCpu->GetType(type);
        return type == FakeTypeCode;
      },
      [] { return Client().GetType() == FakeTypeCode; });
}

// The label search for the CPU found last among PublishedCpus.
void GetTargetAdapter(benchmark::State &state, std::int64_t) {
  Paired(
      state,
      [] {
        return Peers().bareFactory->GetTargetAdapter(LastLabel) != nullptr;
      },
      [] {
        return Peers().libraryFactory->GetTargetAdapter(LastLabel) != nullptr;
      });
}

void MemoryRead(benchmark::State &state, std::int64_t bytes) {
  const int length = static_cast<int>(bytes);
  std::vector<int> buffer = WordsFor(length);
  Paired(
      state, [&] { return PlainRead(*Peers().bareCpu, length); },
      [&] { return LibraryRead(buffer, length); });
}

namespace {

// The bare side sends a sequence it already has; the library sends the
// caller's words in place. With `copyOnBare` the bare side copies them into
// a sequence first, as an Ice program handed a word buffer without the
// array mapping must.
void PairedMemoryWrite(benchmark::State &state, std::int64_t bytes,
                       bool copyOnBare) {
  const int length = static_cast<int>(bytes);
  std::vector<int> buffer = WordsFor(length);
  const MemoryWordSeq data(buffer.begin(), buffer.end());
  Paired(
      state,
      [&] {
        int written = 0;
        if (!copyOnBare)
          return Peers().bareCpu->MemoryWrite({0, 0}, Words(data), length,
                                              written) == 0;
        const MemoryWordSeq copy(buffer.begin(), buffer.end());
        return Peers().bareCpu->MemoryWrite({0, 0}, Words(copy), length,
                                            written) == 0;
      },
      [&] { return Client().MemoryWrite(buffer.data(), 0, length, 0) == 0; });
}

} // namespace

void MemoryWrite(benchmark::State &state, std::int64_t bytes) {
  PairedMemoryWrite(state, bytes, false);
}

void MemoryWriteBareCopies(benchmark::State &state, std::int64_t bytes) {
  PairedMemoryWrite(state, bytes, true);
}

// Host-thread time of one asynchronous event, bare Ice and the library side
// by side: each iteration sends one window of EventWindow events from each,
// in alternating order, timing the window in wall and thread CPU time; a
// synchronous event, untimed, drains the broker after each window.
void HostEventCost(benchmark::State &state, std::int64_t) {
  EventSide bare{BareSendEvent, BareBarrier};
  EventSide library{LibrarySendEvent, LibraryBarrier};
  auto window = [](EventSide &side) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (int i = 0; i < EventWindow; ++i)
      side.send();
    side.cpu += ThreadCpuSeconds() - cpuStart;
    side.wall += std::chrono::duration<double>(Clock::now() - start).count();
    side.barrier();
  };
  bool libraryFirst = false;
  for (auto _ : state) {
    window(libraryFirst ? library : bare);
    window(libraryFirst ? bare : library);
    libraryFirst = !libraryFirst;
  }
  const double micros =
      1e6 / (static_cast<double>(state.iterations()) * EventWindow);
  SetPair(state, "", bare.wall * micros, library.wall * micros);
  SetPair(state, "_cpu", bare.cpu * micros, library.cpu * micros);
}

// Events per second that reach the broker, bare Ice and the library in
// alternating bursts of EventBurst asynchronous events, each closed by a
// synchronous one, which the broker's single dispatch thread answers only
// after every earlier request on the connection.
void BrokerEventRate(benchmark::State &state, std::int64_t) {
  EventSide bare{BareSendEvent, BareBarrier};
  EventSide library{LibrarySendEvent, LibraryBarrier};
  auto burst = [](EventSide &side) {
    const auto start = Clock::now();
    for (int i = 0; i < EventBurst; ++i)
      side.send();
    side.barrier();
    side.wall += std::chrono::duration<double>(Clock::now() - start).count();
  };
  const long long first = ReceivedCount(*Peers().broker);
  bool libraryFirst = false;
  for (auto _ : state) {
    burst(libraryFirst ? library : bare);
    burst(libraryFirst ? bare : library);
    libraryFirst = !libraryFirst;
  }
  const long long received = ReceivedCount(*Peers().broker) - first;
  if (received != state.iterations() * 2 * (EventBurst + 1)) {
    state.SkipWithError("the broker missed events");
    return;
  }
  const double events = static_cast<double>(state.iterations()) * EventBurst;
  SetPair(state, "", events / bare.wall, events / library.wall);
}

// Resident memory of both host processes across reads and writes of `bytes`:
// the growth of the peak over the size at rest, and the size at rest.
void HostPeakMemory(benchmark::State &state, std::int64_t bytes) {
  Fixture &peers = Peers();
  const int length = static_cast<int>(bytes);
  std::vector<int> buffer = WordsFor(length);
  const MemoryWordSeq data(buffer.begin(), buffer.end());
  const ResidentMemory bareBefore = ReadResidentMemory(peers.bare->Pid());
  const ResidentMemory libraryBefore = ReadResidentMemory(peers.host->Pid());
  if (!ResetPeakMemory(peers.bare->Pid()) ||
      !ResetPeakMemory(peers.host->Pid())) {
    state.SkipWithError("cannot reset the hosts' peak memory");
    return;
  }
  for (auto _ : state) {
    int count = 0;
    const bool ok =
        PlainRead(*peers.bareCpu, length) &&
        peers.bareCpu->MemoryWrite({0, 0}, Words(data), length, count) == 0 &&
        LibraryRead(buffer, length) &&
        Client().MemoryWrite(buffer.data(), 0, length, 0) == 0;
    if (!ok) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  const ResidentMemory bareAfter = ReadResidentMemory(peers.bare->Pid());
  const ResidentMemory libraryAfter = ReadResidentMemory(peers.host->Pid());
  SetPair(state, "",
          static_cast<double>(bareAfter.peakKiB - bareBefore.currentKiB),
          static_cast<double>(libraryAfter.peakKiB - libraryBefore.currentKiB));
  SetPair(state, "_rest", static_cast<double>(bareBefore.currentKiB),
          static_cast<double>(libraryBefore.currentKiB));
}

// The whole of NewTargetAdapter for a CPU found last: the label search and
// the four calls that read the CPU description. Bare Ice has no such call.
void NewTargetAdapter(benchmark::State &state, std::int64_t) {
  Clock::duration total{};
  for (auto _ : state) {
    TargetAdapter *adapter = nullptr;
    const auto start = Clock::now();
    const int status = ::NewTargetAdapter(LastLabel.c_str(), &adapter);
    total += Clock::now() - start;
    if (status != 0 || !adapter) {
      state.SkipWithError("NewTargetAdapter failed");
      return;
    }
    FreeTargetAdapter(adapter);
  }
  state.counters[CounterSubject] =
      std::chrono::duration<double>(total).count() * 1e6 /
      static_cast<double>(state.iterations());
}

// ---- gdb with gdbserver against the library -----------------------------

void MemoryReadVsGdb(benchmark::State &state, std::int64_t bytes) {
  const int length = static_cast<int>(bytes);
  std::vector<int> buffer = WordsFor(length);
  Paired(
      state, [&] { return Peers().gdb->Read(static_cast<std::size_t>(bytes)); },
      [&] { return LibraryRead(buffer, length); });
}

// ---- karvel-sim ---------------------------------------------------------

void SimReadWrittenVsBlank(benchmark::State &state, std::int64_t bytes) {
  const int length = static_cast<int>(bytes);
  Paired(
      state, [&] { return PlainRead(*Peers().simBlank, length); },
      [&] { return PlainRead(*Peers().simWritten, length); });
}

void SimReadVsFakeHost(benchmark::State &state, std::int64_t bytes) {
  const int length = static_cast<int>(bytes);
  Paired(
      state, [&] { return PlainRead(*Peers().hostChannel, length); },
      [&] { return PlainRead(*Peers().simWritten, length); });
}

} // namespace KarvelBench
