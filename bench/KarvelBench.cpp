// Side-by-side costs of the bridge, its middleware and the transport, in one
// run, with the far side of every call in another process:
//   Floor*     raw loopback TCP exchanges of the same payloads
//              (karvel_bench_peer tcp);
//   Paired/*   each iteration calls bare Ice and the library once: plain Ice
//              proxies to plain servants of the same interfaces over the same
//              fake CPUs (karvel_bench_peer bare), and a trace tool's
//              TargetAdapterClient from NewTargetAdapter, through the channel
//              of a fake debugger that published with SrvAddTargetAdapter
//              (karvel_bench_peer host); for events, the receiver of
//              SrvGetRemoteEventHandler in this process against a plain proxy,
//              both feeding a counting broker (karvel_bench_peer broker);
//   Bare*, Library*   figures that cannot be paired: event rates and the
//              host's peak memory.
// After the run a table gives each library figure as a ratio to bare Ice.
#include "FakeTarget.h"
#include "PeerProcess.h"

#include <Karvel/Karvel.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvo::Mek::Wexen;
using Orvo::Mek::Trace::TargetEventBrokerPrx;

namespace KarvelBench {
namespace {

constexpr int PublishedCpus = 64;
constexpr int RegisterId = 1;
constexpr int ChangedPcCode = 9; // an asynchronous event
constexpr int TargetRunCode = 6; // a synchronous one: ends a burst
constexpr int EventBurst = 1000;
// Asynchronous events between two synchronous ones in the host-cost figure,
// so that unsent requests never pile up in the sender.
constexpr int EventWindow = 256;
constexpr int PeakMemoryIterations = 200;
const std::vector<std::int64_t> PayloadSizes = {4, 4096, 65536, 524288};
const std::string LastLabel = FakeLabel(PublishedCpus - 1);

struct Fixture {
  std::string scratch;
  std::unique_ptr<PeerProcess> host, bare, tcp, broker;
  int tcpSocket = -1;
  TargetAdapter *client = nullptr;
  std::shared_ptr<Ice::Communicator> plain;
  std::shared_ptr<TargetAdapterICEPrx> bareCpu;
  std::shared_ptr<TargetAdapterICEFactoryPrx> bareFactory;
  std::shared_ptr<TargetAdapterICEFactoryPrx> libraryFactory;
  std::shared_ptr<TargetEventBrokerPrx> bareBroker;
  std::vector<unsigned char> localMemory =
      std::vector<unsigned char>(FakeMemoryBytes);
  std::unique_ptr<FakeTarget> localTarget;
  TargetAdapterEvent *events = nullptr;
};

Fixture *fixture = nullptr;

std::string Endpoint(int port) {
  return "tcp -h 127.0.0.1 -p " + std::to_string(port);
}

int ReadyPort(PeerProcess &peer, const std::string &role) {
  std::string line;
  if (!peer.ReadLine(line) || line.rfind("ready", 0) != 0)
    throw std::runtime_error("peer '" + role + "' did not start");
  return line.size() > 6 ? std::atoi(line.c_str() + 6) : 0;
}

int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address))
    throw std::runtime_error("cannot reach the tcp peer");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool ReadAll(int fd, void *data, std::size_t size) {
  auto *bytes = static_cast<unsigned char *>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put <= 0)
      return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string PeerPath(const char *argv0) {
#ifdef KARVEL_BENCH_PEER
  (void)argv0;
  return KARVEL_BENCH_PEER;
#else
  return (std::filesystem::path(argv0).parent_path() / "karvel_bench_peer")
      .string();
#endif
}

std::shared_ptr<Ice::Communicator> PlainCommunicator() {
  // The same properties the library gives its own communicators.
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  init.properties->setProperty("Ice.Warn.UnknownProperties", "0");
  init.properties->load("trace_client_config.txt");
  return Ice::initialize(init);
}

void SetUp(const char *argv0) {
  auto *fx = new Fixture;
  fixture = fx;
  char pattern[] = "/tmp/karvel-bench-XXXXXX";
  if (!::mkdtemp(pattern))
    throw std::runtime_error("no scratch directory");
  fx->scratch = pattern;
  if (::chdir(fx->scratch.c_str()) != 0)
    throw std::runtime_error("cannot enter the scratch directory");

  const int factoryPort = PickFreePort();
  const int brokerPort = PickFreePort();
  std::ofstream("trace_client_config.txt")
      << "TargetAdapterFactory.Endpoints=" << Endpoint(factoryPort) << "\n"
      << "TargetAdapterFactory.Proxy=TargetAdapterFactory:"
      << Endpoint(factoryPort) << "\n"
      << "TargetEventBroker.Proxy=TargetEventBroker:" << Endpoint(brokerPort)
      << "\n";

  // Every peer is started before this process has any thread of its own.
  const std::string peer = PeerPath(argv0);
  const std::string cpus = std::to_string(PublishedCpus);
  fx->host = std::make_unique<PeerProcess>(
      std::vector<std::string>{peer, "host", cpus}, fx->scratch);
  fx->bare = std::make_unique<PeerProcess>(
      std::vector<std::string>{peer, "bare", cpus}, fx->scratch);
  fx->tcp = std::make_unique<PeerProcess>(std::vector<std::string>{peer, "tcp"},
                                          fx->scratch);
  fx->broker = std::make_unique<PeerProcess>(
      std::vector<std::string>{peer, "broker", std::to_string(brokerPort)},
      fx->scratch);
  ReadyPort(*fx->host, "host");
  const int barePort = ReadyPort(*fx->bare, "bare");
  const int tcpPort = ReadyPort(*fx->tcp, "tcp");
  ReadyPort(*fx->broker, "broker");

  fx->tcpSocket = ConnectTcp(tcpPort);
  if (NewTargetAdapter("cpu0", &fx->client) != 0 || !fx->client)
    throw std::runtime_error("NewTargetAdapter found no cpu0");

  fx->plain = PlainCommunicator();
  fx->bareCpu = Ice::uncheckedCast<TargetAdapterICEPrx>(
      fx->plain->stringToProxy("cpu0:" + Endpoint(barePort)));
  fx->bareFactory = Ice::checkedCast<TargetAdapterICEFactoryPrx>(
      fx->plain->stringToProxy("TargetAdapterFactory:" + Endpoint(barePort)));
  fx->libraryFactory =
      Ice::checkedCast<TargetAdapterICEFactoryPrx>(fx->plain->stringToProxy(
          "TargetAdapterFactory:" + Endpoint(factoryPort)));
  fx->bareBroker = Ice::checkedCast<TargetEventBrokerPrx>(
      fx->plain->stringToProxy("TargetEventBroker:" + Endpoint(brokerPort))
          ->ice_twoway()
          ->ice_timeout(-1)
          ->ice_secure(false));

  fx->localTarget = std::make_unique<FakeTarget>("cpu0", fx->localMemory);
  SrvGetRemoteEventHandler(fx->localTarget.get(), &fx->events);
  if (!fx->events || !fx->bareFactory || !fx->libraryFactory || !fx->bareBroker)
    throw std::runtime_error("a peer is not what it should be");
}

void TearDown() {
  Fixture *fx = fixture;
  if (!fx)
    return;
  if (fx->client)
    FreeTargetAdapter(fx->client);
  if (fx->plain)
    fx->plain->destroy();
  if (fx->tcpSocket >= 0)
    ::close(fx->tcpSocket);
  fx->host.reset();
  fx->bare.reset();
  fx->tcp.reset();
  fx->broker.reset();
  std::error_code ignored;
  std::filesystem::remove_all(fx->scratch, ignored);
  // The library's process state and its communicators outlive this; they are
  // released at exit.
}

// Requests a peer has counted: broker calls, or the tcp peer's events.
long long ReceivedCount(PeerProcess &peer) {
  peer.WriteLine("count");
  std::string line;
  if (!peer.ReadLine(line) || line.rfind("count ", 0) != 0)
    return -1;
  return std::atoll(line.c_str() + 6);
}

std::vector<int> WordsFor(std::int64_t bytes) {
  return std::vector<int>(static_cast<std::size_t>((bytes + 3) / 4), 0x5a5a);
}

// ---- Floor: raw TCP ----------------------------------------------------

void FloorTcpRead(benchmark::State &state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  std::vector<unsigned char> reply(size);
  const std::uint32_t header[2] = {0, size};
  for (auto _ : state) {
    if (!WriteAll(fixture->tcpSocket, header, sizeof header) ||
        !ReadAll(fixture->tcpSocket, reply.data(), size)) {
      state.SkipWithError("tcp exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void FloorTcpWrite(benchmark::State &state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  std::vector<unsigned char> request(8 + size, 0x5a);
  const std::uint32_t header[2] = {1, size};
  std::memcpy(request.data(), header, sizeof header);
  std::uint32_t ack = 0;
  for (auto _ : state) {
    if (!WriteAll(fixture->tcpSocket, request.data(), request.size()) ||
        !ReadAll(fixture->tcpSocket, &ack, sizeof ack)) {
      state.SkipWithError("tcp exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// ---- Calls, bare Ice and library side by side -------------------------
//
// Each iteration makes the bare call and the library call once, in
// alternating order, and times each: both sides see the same moment of a
// shared machine's load, which separate benchmarks cannot promise.

using Call = std::function<bool()>;

void Paired(benchmark::State &state, const Call &bare, const Call &library) {
  using Clock = std::chrono::steady_clock;
  Clock::duration bareTime{}, libraryTime{};
  bool libraryFirst = false;
  auto timed = [](const Call &call, Clock::duration &total) {
    const auto start = Clock::now();
    const bool ok = call();
    total += Clock::now() - start;
    return ok;
  };
  for (auto _ : state) {
    const bool ok = libraryFirst
                        ? timed(library, libraryTime) && timed(bare, bareTime)
                        : timed(bare, bareTime) && timed(library, libraryTime);
    if (!ok) {
      state.SkipWithError("a call failed");
      return;
    }
    libraryFirst = !libraryFirst;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double bareSeconds = std::chrono::duration<double>(bareTime).count();
  const double librarySeconds =
      std::chrono::duration<double>(libraryTime).count();
  state.counters["bare_us"] = bareSeconds / iterations * 1e6;
  state.counters["library_us"] = librarySeconds / iterations * 1e6;
  state.counters["ratio"] = librarySeconds / bareSeconds;
}

bool BareRegisterRead() {
  int value = 0;
  return fixture->bareCpu->RegisterRead(RegisterId, value) == 0;
}
bool LibraryRegisterRead() {
  int value = 0;
  return fixture->client->RegisterRead(RegisterId, &value) == 0;
}
bool BareGetType() {
  int type = 0;
  fixture->bareCpu->GetType(type);
  return type == FakeTypeCode;
}
bool LibraryGetType() { return fixture->client->GetType() == FakeTypeCode; }
bool BareGetTargetAdapter() {
  return fixture->bareFactory->GetTargetAdapter(LastLabel) != nullptr;
}
bool LibraryGetTargetAdapter() {
  return fixture->libraryFactory->GetTargetAdapter(LastLabel) != nullptr;
}

// The whole of NewTargetAdapter for a CPU found last: the label search and
// the four calls that read the CPU description.
void LibraryNewTargetAdapter(benchmark::State &state) {
  for (auto _ : state) {
    TargetAdapter *adapter = nullptr;
    if (NewTargetAdapter(LastLabel.c_str(), &adapter) != 0 || !adapter) {
      state.SkipWithError("NewTargetAdapter failed");
      break;
    }
    FreeTargetAdapter(adapter);
  }
}

void PairedMemoryRead(benchmark::State &state) {
  const int length = static_cast<int>(state.range(0));
  std::vector<int> buffer = WordsFor(length);
  Paired(
      state,
      [&] {
        MemoryWordSeq data;
        int readLength = 0;
        return fixture->bareCpu->MemoryRead({0, 0}, length, data, readLength) ==
               0;
      },
      [&] {
        return fixture->client->MemoryRead(buffer.data(), 0, length, 0) == 0;
      });
}

// The bare side sends a sequence it already has; the library copies the
// caller's words into one, as its interface requires. With `copyOnBare` the
// bare side copies them too, as any Ice program handed a word buffer must.
void PairedMemoryWrite(benchmark::State &state, bool copyOnBare) {
  const int length = static_cast<int>(state.range(0));
  std::vector<int> buffer = WordsFor(length);
  const MemoryWordSeq data(buffer.begin(), buffer.end());
  Paired(
      state,
      [&] {
        int written = 0;
        if (!copyOnBare)
          return fixture->bareCpu->MemoryWrite({0, 0}, data, length, written) ==
                 0;
        const MemoryWordSeq copy(buffer.begin(), buffer.end());
        return fixture->bareCpu->MemoryWrite({0, 0}, copy, length, written) ==
               0;
      },
      [&] {
        return fixture->client->MemoryWrite(buffer.data(), 0, length, 0) == 0;
      });
}

// Resident memory of a host process across 512 KiB reads and writes.
template <class Transfer>
void MeasureHostPeak(benchmark::State &state, pid_t host, Transfer transfer) {
  const ResidentMemory before = ReadResidentMemory(host);
  if (!ResetPeakMemory(host)) {
    state.SkipWithError("cannot reset the host's peak memory");
    return;
  }
  for (auto _ : state) {
    if (!transfer()) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  const ResidentMemory after = ReadResidentMemory(host);
  state.counters["host_rss_before_KiB"] =
      static_cast<double>(before.currentKiB);
  state.counters["host_peak_KiB"] = static_cast<double>(after.peakKiB);
  state.counters["host_peak_growth_KiB"] =
      static_cast<double>(after.peakKiB - before.currentKiB);
}

void BareHostPeakMemory(benchmark::State &state) {
  const int length = static_cast<int>(state.range(0));
  const std::vector<int> words = WordsFor(length);
  const MemoryWordSeq data(words.begin(), words.end());
  MeasureHostPeak(state, fixture->bare->Pid(), [&] {
    MemoryWordSeq read;
    int count = 0;
    return fixture->bareCpu->MemoryRead({0, 0}, length, read, count) == 0 &&
           fixture->bareCpu->MemoryWrite({0, 0}, data, length, count) == 0;
  });
}

void LibraryHostPeakMemory(benchmark::State &state) {
  const int length = static_cast<int>(state.range(0));
  std::vector<int> buffer = WordsFor(length);
  MeasureHostPeak(state, fixture->host->Pid(), [&] {
    return fixture->client->MemoryRead(buffer.data(), 0, length, 0) == 0 &&
           fixture->client->MemoryWrite(buffer.data(), 0, length, 0) == 0;
  });
}

// ---- Events ------------------------------------------------------------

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
  WriteAll(fixture->tcpSocket, request.data(), request.size());
}
void FloorBarrier() {
  const std::uint32_t header[2] = {0, 4};
  std::uint32_t reply = 0;
  if (WriteAll(fixture->tcpSocket, header, sizeof header))
    ReadAll(fixture->tcpSocket, &reply, sizeof reply);
}

void BareSendEvent() {
  fixture->bareBroker->OnChangedPCAsync(
      "cpu0", [] {}, [](std::exception_ptr) {});
}
void BareBarrier() { fixture->bareBroker->OnTargetRun("cpu0"); }
void LibrarySendEvent() { fixture->events->OnTargetStateChange(ChangedPcCode); }
void LibraryBarrier() { fixture->events->OnTargetStateChange(TargetRunCode); }

// Time the host's thread spends in one asynchronous event of the floor. A
// barrier, untimed, drains the receiver every EventWindow events.
void FloorHostEventCost(benchmark::State &state) {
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

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The same for bare Ice and the library, side by side: each iteration sends
// one window of EventWindow events from each, in alternating order, timing
// the window in wall and thread CPU time; a synchronous event, untimed,
// drains the broker after each window.
void PairedHostEventCost(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  struct Side {
    void (*send)();
    void (*barrier)();
    double wall = 0, cpu = 0;
  };
  Side bare{BareSendEvent, BareBarrier};
  Side library{LibrarySendEvent, LibraryBarrier};
  auto window = [](Side &side) {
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
  const double events = static_cast<double>(state.iterations()) * EventWindow;
  state.counters["bare_us"] = bare.wall / events * 1e6;
  state.counters["library_us"] = library.wall / events * 1e6;
  state.counters["bare_cpu_us"] = bare.cpu / events * 1e6;
  state.counters["library_cpu_us"] = library.cpu / events * 1e6;
  state.counters["ratio"] = library.wall / bare.wall;
}

// Events per second that reach the broker: a burst of EventBurst
// asynchronous events, then a synchronous one, which the broker's single
// dispatch thread answers only after every earlier request on the connection.
template <void (*Send)(), void (*Barrier)(), bool floor = false>
void BrokerEventRate(benchmark::State &state) {
  PeerProcess &receiver = floor ? *fixture->tcp : *fixture->broker;
  const long long first = ReceivedCount(receiver);
  for (auto _ : state) {
    for (int i = 0; i < EventBurst; ++i)
      Send();
    Barrier();
  }
  const long long received = ReceivedCount(receiver) - first;
  const long long expected =
      state.iterations() * (EventBurst + (floor ? 0 : 1));
  if (received != expected) {
    state.SkipWithError("the broker missed events");
    return;
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * EventBurst,
                         benchmark::Counter::kIsRate);
}

// ---- Results table -----------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle]
                           : (values[middle - 1] + values[middle]) / 2;
}

// Passes everything to the console and keeps, per benchmark, the seconds
// per iteration and the counters of every repetition.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // With repetitions the console shows only the median and spread of each
    // benchmark; the table below is built from every repetition.
    std::vector<Run> shown;
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate &&
          (run.aggregate_name == "median" || run.aggregate_name == "cv"))
        shown.push_back(run);
    const bool repeated = std::any_of(
        runs.begin(), runs.end(), [](auto &r) { return r.repetitions > 1; });
    if (!repeated)
      shown = runs;
    if (!shown.empty())
      ConsoleReporter::ReportRuns(shown);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred ||
          run.iterations == 0)
        continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
      Samples &samples = results[key];
      const double iterations = static_cast<double>(run.iterations);
      samples.seconds.push_back(run.real_accumulated_time / iterations);
      samples.cpuSeconds.push_back(run.cpu_accumulated_time / iterations);
      for (const auto &counter : run.counters)
        samples.counters[counter.first].push_back(counter.second.value);
    }
  }

  double Seconds(const std::string &key) const {
    auto found = results.find(key);
    return found == results.end() ? -1 : Median(found->second.seconds);
  }
  double CpuSeconds(const std::string &key) const {
    auto found = results.find(key);
    return found == results.end() ? -1 : Median(found->second.cpuSeconds);
  }
  double Counter(const std::string &key, const std::string &name) const {
    auto found = results.find(key);
    if (found == results.end())
      return -1;
    auto counter = found->second.counters.find(name);
    return counter == found->second.counters.end() ? -1
                                                   : Median(counter->second);
  }

private:
  struct Samples {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    std::map<std::string, std::vector<double>> counters;
  };
  std::map<std::string, Samples> results;
};

std::string Micros(double seconds) {
  if (seconds < 0)
    return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds * 1e6);
  return text;
}

std::string Rate(double bytes, double seconds) {
  if (seconds <= 0)
    return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / seconds / (1 << 20));
  return text;
}

std::string SizeName(std::int64_t size) {
  if (size >= 1024)
    return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

struct Verdicts {
  int met = 0;
  int missed = 0;
  std::string Mark(bool ok) {
    ok ? ++met : ++missed;
    return ok ? "met" : "MISSED";
  }
};

// One row: the floor's time, both sides of a paired benchmark, and the
// library's ratio to bare Ice against its target.
void PrintRatioRow(const CollectingReporter &results, Verdicts &verdicts,
                   const std::string &figure, const std::string &floorKey,
                   const std::string &pairedKey, double target, double bytes) {
  const double floor = floorKey.empty() ? -1 : results.Seconds(floorKey);
  const double bare = results.Counter(pairedKey, "bare_us") * 1e-6;
  const double library = results.Counter(pairedKey, "library_us") * 1e-6;
  const double ratio = results.Counter(pairedKey, "ratio");
  const bool measured = bare > 0 && library > 0 && ratio > 0;
  char line[256];
  std::snprintf(
      line, sizeof line,
      "| %-26s | %9s | %9s | %9s | %9s | %9s | %5.2fx | %5.2fx | %s |",
      figure.c_str(), Micros(floor).c_str(), Micros(bare).c_str(),
      Micros(library).c_str(), bytes > 0 ? Rate(bytes, bare).c_str() : "-",
      bytes > 0 ? Rate(bytes, library).c_str() : "-", ratio, target,
      measured ? verdicts.Mark(ratio <= target).c_str() : "no data");
  std::cout << line << "\n";
}

void PrintEventTable(const CollectingReporter &results, Verdicts &verdicts) {
  const std::string paired = "Paired/HostEventCost";
  const double libraryCost = results.Counter(paired, "library_us") * 1e-6;
  const double libraryRate =
      results.Counter("LibraryBrokerEventRate", "events_per_s");
  char line[256];
  std::cout << "\n| event figure | floor TCP | bare Ice | library | target | "
               "verdict |\n|---|---|---|---|---|---|\n";
  std::snprintf(line, sizeof line,
                "| host-thread time per asynchronous event (us) | %s | %s | %s "
                "| <= 5.00 | %s |",
                Micros(results.Seconds("FloorHostEventCost")).c_str(),
                Micros(results.Counter(paired, "bare_us") * 1e-6).c_str(),
                Micros(libraryCost).c_str(),
                libraryCost > 0 ? verdicts.Mark(libraryCost <= 5e-6).c_str()
                                : "no data");
  std::cout << line << "\n";
  std::snprintf(
      line, sizeof line,
      "| host-thread CPU per asynchronous event (us) | %s | %s | %s | | |",
      Micros(results.CpuSeconds("FloorHostEventCost")).c_str(),
      Micros(results.Counter(paired, "bare_cpu_us") * 1e-6).c_str(),
      Micros(results.Counter(paired, "library_cpu_us") * 1e-6).c_str());
  std::cout << line << "\n";
  std::snprintf(
      line, sizeof line,
      "| events per second received by the broker | %.0f | %.0f | "
      "%.0f | >= 100000 | %s |",
      results.Counter("FloorBrokerEventRate", "events_per_s"),
      results.Counter("BareBrokerEventRate", "events_per_s"), libraryRate,
      libraryRate > 0 ? verdicts.Mark(libraryRate >= 1e5).c_str() : "no data");
  std::cout << line << "\n";
}

void PrintOtherTable(const CollectingReporter &results) {
  char line[256];
  std::cout << "\n| other figure | bare Ice | library |\n|---|---|---|\n";
  std::snprintf(
      line, sizeof line,
      "| NewTargetAdapter + FreeTargetAdapter, 64 CPUs (us) | - | %s |",
      Micros(results.Seconds("LibraryNewTargetAdapter64")).c_str());
  std::cout << line << "\n";
  const std::string copies = "Paired/MemoryWriteBareCopies/524288";
  std::snprintf(line, sizeof line,
                "| MemoryWrite 512 KiB, bare Ice also copying from a word "
                "buffer (us, ratio %.2fx) | %s | %s |",
                results.Counter(copies, "ratio"),
                Micros(results.Counter(copies, "bare_us") * 1e-6).c_str(),
                Micros(results.Counter(copies, "library_us") * 1e-6).c_str());
  std::cout << line << "\n";
  const std::pair<const char *, const char *> counters[] = {
      {"host_rss_before_KiB", "host RSS before the transfers (KiB)"},
      {"host_peak_KiB", "host peak RSS during 512 KiB transfers (KiB)"},
      {"host_peak_growth_KiB", "host peak minus RSS before (KiB)"}};
  for (const auto &counter : counters) {
    std::snprintf(
        line, sizeof line, "| %s | %.0f | %.0f |", counter.second,
        results.Counter("BareHostPeakMemory/524288", counter.first),
        results.Counter("LibraryHostPeakMemory/524288", counter.first));
    std::cout << line << "\n";
  }
}

void PrintTable(const CollectingReporter &results) {
  Verdicts verdicts;
  std::cout << "\nKarvel bridge vs bare Ice, medians of this run's "
               "repetitions (times in microseconds per call, rates in MiB/s)"
               "\n\n| figure                     | floor TCP |  bare Ice |   "
               "library | bare MiB/s | lib MiB/s | ratio | target | verdict "
               "|\n|---|---|---|---|---|---|---|---|---|\n";
  PrintRatioRow(results, verdicts, "RegisterRead round trip", "FloorTcpRead/4",
                "Paired/RegisterRead", 1.10, 0);
  PrintRatioRow(results, verdicts, "GetType round trip", "FloorTcpRead/4",
                "Paired/GetType", 1.10, 0);
  PrintRatioRow(results, verdicts, "GetTargetAdapter, 64 CPUs", "",
                "Paired/GetTargetAdapter64", 1.10, 0);
  for (const std::string operation : {"Read", "Write"}) {
    for (std::int64_t size : PayloadSizes) {
      const std::string suffix = "/" + std::to_string(size);
      PrintRatioRow(
          results, verdicts, "Memory" + operation + " " + SizeName(size),
          "FloorTcp" + operation + suffix, "Paired/Memory" + operation + suffix,
          size >= 524288 ? 1.25 : 2.2, static_cast<double>(size));
    }
  }
  PrintEventTable(results, verdicts);
  PrintOtherTable(results);
  std::cout << "\n"
            << verdicts.met << " targets met, " << verdicts.missed
            << " missed\n";
}

void Register() {
  auto sized = [](benchmark::internal::Benchmark *benchmark) {
    for (std::int64_t size : PayloadSizes)
      benchmark->Arg(size);
  };
  auto paired = [](const char *name, bool (*bare)(), bool (*library)()) {
    benchmark::RegisterBenchmark(name, [bare, library](benchmark::State &s) {
      Paired(s, bare, library);
    })->Unit(benchmark::kMicrosecond);
  };
  auto micro = benchmark::kMicrosecond;
  benchmark::RegisterBenchmark("FloorTcpRead", FloorTcpRead)
      ->Apply(sized)
      ->Unit(micro);
  benchmark::RegisterBenchmark("FloorTcpWrite", FloorTcpWrite)
      ->Apply(sized)
      ->Unit(micro);
  paired("Paired/RegisterRead", BareRegisterRead, LibraryRegisterRead);
  paired("Paired/GetType", BareGetType, LibraryGetType);
  paired("Paired/GetTargetAdapter64", BareGetTargetAdapter,
         LibraryGetTargetAdapter);
  benchmark::RegisterBenchmark("Paired/MemoryRead", PairedMemoryRead)
      ->Apply(sized)
      ->Unit(micro);
  benchmark::RegisterBenchmark("Paired/MemoryWrite", PairedMemoryWrite, false)
      ->Apply(sized)
      ->Unit(micro);
  benchmark::RegisterBenchmark("Paired/MemoryWriteBareCopies",
                               PairedMemoryWrite, true)
      ->Arg(524288)
      ->Unit(micro);
  benchmark::RegisterBenchmark("LibraryNewTargetAdapter64",
                               LibraryNewTargetAdapter)
      ->Unit(micro);
  benchmark::RegisterBenchmark("BareHostPeakMemory", BareHostPeakMemory)
      ->Arg(524288)
      ->Iterations(PeakMemoryIterations)
      ->Unit(micro);
  benchmark::RegisterBenchmark("LibraryHostPeakMemory", LibraryHostPeakMemory)
      ->Arg(524288)
      ->Iterations(PeakMemoryIterations)
      ->Unit(micro);
  benchmark::RegisterBenchmark("FloorHostEventCost", FloorHostEventCost)
      ->Unit(micro);
  benchmark::RegisterBenchmark("Paired/HostEventCost", PairedHostEventCost)
      ->Unit(micro);
  benchmark::RegisterBenchmark(
      "FloorBrokerEventRate",
      BrokerEventRate<FloorSendEvent, FloorBarrier, true>)
      ->Unit(micro);
  benchmark::RegisterBenchmark("BareBrokerEventRate",
                               BrokerEventRate<BareSendEvent, BareBarrier>)
      ->Unit(micro);
  benchmark::RegisterBenchmark(
      "LibraryBrokerEventRate",
      BrokerEventRate<LibrarySendEvent, LibraryBarrier>)
      ->Unit(micro);
}

} // namespace
} // namespace KarvelBench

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
    KarvelBench::Register();
    KarvelBench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    KarvelBench::PrintTable(reporter);
  } catch (const std::exception &ex) {
    std::cerr << "karvel_bench: " << ex.what() << std::endl;
    status = 1;
  }
  KarvelBench::TearDown();
  benchmark::Shutdown();
  return status;
}
