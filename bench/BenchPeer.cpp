// SPDX-License-Identifier: MIT
// The far side of every benchmark, one role per process:
//   host CPUS     a debugger publishing CPUS fake CPUs through the library
//                 (reads trace_client_config.txt from the current directory)
//   bare CPUS     the same fake CPUs behind plain Ice servants of the same
//                 interfaces, no library code at all
//   tcp           a raw loopback TCP server: the transport's floor
//   broker PORT   a TargetEventBroker that counts what it receives
//   memory BYTES  a live process holding BYTES of memory, for gdbserver to
//                 attach to; prints "ready ADDRESS"
//   reader READS [PROXY]  a trace tool making READS 4-byte reads of cpu0
//                 through the library (or bare Ice to PROXY), then printing
//                 the wall time per read; the small-read profile runs it
//                 under perf and callgrind
//   gang READS BYTES CPU [PROXY]  one of several trace-tool processes:
//                 prints "ready", then on each "go" line makes READS reads
//                 of BYTES from cpuCPU (library, or bare Ice to PROXY) and
//                 prints "done"
//   lookups LABEL PROXY  a trace tool of a host of its own: prints "ready",
//                 then on each "library" line times one NewTargetAdapter and
//                 FreeTargetAdapter for LABEL, on each "bare" line one bare
//                 GetType round trip to PROXY, and prints "took SECONDS"
// Each prints "ready [PORT]" once it serves, answers "count" on standard
// input with the broker's tally, and exits when standard input closes, so a
// benchmark that dies takes its peers with it.
#include "FakeTarget.h"
#include "Loopback.h"
#include "SyncTargetServant.h"

#include <Karvel/Karvel.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvo::Mek::Wexen;
using KarvelBench::FakeLabel;
using KarvelBench::FakeTarget;
using KarvelTest::ReadAll;
using KarvelTest::WriteAll;

namespace {

std::vector<unsigned char> memory(KarvelBench::FakeMemoryBytes);
std::atomic<long long> brokerCalls{0};

// Serves commands on standard input until it closes.
void ServeStdin() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "count")
      std::cout << "count " << brokerCalls.load() << std::endl;
  }
}

std::shared_ptr<Ice::Communicator> PlainCommunicator() {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // The library's peers speak encoding 1.0; so does the floor.
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // The same file as the library's side, so that Ice settings under study
  // apply to bare Ice too.
  if (std::ifstream("trace_client_config.txt"))
    init.properties->load("trace_client_config.txt");
  return Ice::initialize(init);
}

int EndpointPort(const std::shared_ptr<Ice::ObjectAdapter> &adapter) {
  for (const auto &endpoint : adapter->getEndpoints()) {
    auto info =
        std::dynamic_pointer_cast<Ice::IPEndpointInfo>(endpoint->getInfo());
    if (info)
      return info->port;
  }
  return -1;
}

std::vector<std::unique_ptr<FakeTarget>> MakeTargets(int count) {
  std::vector<std::unique_ptr<FakeTarget>> targets;
  for (int i = 0; i < count; ++i)
    targets.push_back(std::make_unique<FakeTarget>(FakeLabel(i), memory));
  return targets;
}

int RunHost(int cpus) {
  auto targets = MakeTargets(cpus);
  for (int i = 0; i < cpus; ++i) {
    if (SrvAddTargetAdapter(i, targets[i].get()) != 0) {
      std::cerr << "SrvAddTargetAdapter failed for cpu " << i << std::endl;
      return 1;
    }
  }
  std::cout << "ready" << std::endl;
  ServeStdin();
  for (auto &target : targets)
    SrvRemoveTargetAdapter(target.get());
  return 0;
}

// A plain servant of TargetAdapterICE: what a developer would write with Ice
// alone, forwarding to the same fake CPU as the library's channel.
class BareChannel : public KarvelTest::SyncTargetServant {
public:
  explicit BareChannel(FakeTarget &target) : target(target) {}

  int LoadOutFile(std::string fileName, const Ice::Current &) override {
    target.LoadOutFile(fileName.c_str());
    return 0;
  }
  int GetProcessorID(int &id, const Ice::Current &) override {
    id = target.Cpu().GetProcessorID();
    return 0;
  }
  int GetProcessorType(int &type, const Ice::Current &) override {
    type = target.Cpu().GetProcessorType();
    return 0;
  }
  int GetLabel(std::string &label, const Ice::Current &) override {
    label = target.Cpu().Label();
    return 0;
  }
  int GetType(int &type, const Ice::Current &) override {
    type = target.GetType();
    return 0;
  }
  int GetSiliconRevision(int &revision, const Ice::Current &) override {
    revision = target.GetSiliconRevision();
    return 0;
  }
  // The words go to the target straight from Ice's buffer when they are
  // all there and aligned, as they are in a plain MemoryWrite request;
  // otherwise through a copy of the size the target reads.
  int MemoryWrite(MemoryLocation location,
                  std::pair<const int *, const int *> data, int length,
                  int &writtenLength, const Ice::Current &) override {
    const std::size_t words =
        Karvel::TransferSize(target.GetType(), length) / 4;
    writtenLength = length;
    const bool inPlace =
        static_cast<std::size_t>(data.second - data.first) >= words &&
        reinterpret_cast<std::uintptr_t>(data.first) % alignof(int) == 0;
    if (inPlace)
      return target.MemoryWrite(const_cast<int *>(data.first), location.address,
                                length,
                                static_cast<unsigned short>(location.page));
    MemoryWordSeq copy(data.first, data.second);
    copy.resize(words);
    return target.MemoryWrite(copy.data(), location.address, length,
                              static_cast<unsigned short>(location.page));
  }
  int MemoryRead(MemoryLocation location, int length, MemoryWordSeq &data,
                 int &readLength, const Ice::Current &) override {
    data.resize(Karvel::TransferSize(target.GetType(), length) / 4);
    readLength = length;
    return target.MemoryRead(data.data(), location.address, length,
                             static_cast<unsigned short>(location.page));
  }
  int GetRegisterId(std::string name, int &id, const Ice::Current &) override {
    return target.GetRegisterId(name.c_str(), &id);
  }
  int RegisterWrite(int id, int value, const Ice::Current &) override {
    return target.RegisterWrite(id, value);
  }
  int RegisterRead(int id, int &value, const Ice::Current &) override {
    return target.RegisterRead(id, &value);
  }
  int ModifyMemoryMap(MemoryLocationPair locations,
                      const Ice::Current &) override {
    return target.ModifyMemoryMap(locations.first.address,
                                  locations.second.address);
  }
  int IsSimulator(bool &simulator, const Ice::Current &) override {
    simulator = target.IsSimulator();
    return simulator ? 1 : 0;
  }
  int TargetPause(const Ice::Current &) override {
    return target.TargetPause();
  }
  int TargetResume(const Ice::Current &) override {
    return target.TargetResume();
  }

private:
  FakeTarget &target;
};

// The plain factory searches the CPUs by label in the same order as the
// library's, asking each CPU directly.
class BareFactory : public TargetAdapterICEFactory {
public:
  struct Entry {
    FakeTarget *target;
    std::shared_ptr<TargetAdapterICEPrx> proxy;
  };
  explicit BareFactory(std::vector<Entry> entries)
      : entries(std::move(entries)) {}

  std::shared_ptr<TargetAdapterICEPrx>
  GetTargetAdapter(std::string label, const Ice::Current &) override {
    char buffer[260];
    for (const Entry &entry : entries) {
      buffer[0] = '\0';
      entry.target->Cpu().GetLabel(buffer, sizeof buffer);
      if (label == buffer)
        return entry.proxy;
    }
    return nullptr;
  }

private:
  std::vector<Entry> entries;
};

int RunBare(int cpus) {
  auto targets = MakeTargets(cpus);
  auto communicator = PlainCommunicator();
  auto adapter = communicator->createObjectAdapterWithEndpoints(
      "Bare", "tcp -h 127.0.0.1 -p 0");
  std::vector<BareFactory::Entry> entries;
  for (int i = 0; i < cpus; ++i) {
    auto proxy = Ice::uncheckedCast<TargetAdapterICEPrx>(
        adapter->add(std::make_shared<BareChannel>(*targets[i]),
                     Ice::stringToIdentity(FakeLabel(i))));
    entries.push_back({targets[i].get(), proxy});
  }
  adapter->add(std::make_shared<BareFactory>(std::move(entries)),
               Ice::stringToIdentity("TargetAdapterFactory"));
  adapter->activate();
  std::cout << "ready " << EndpointPort(adapter) << std::endl;
  ServeStdin();
  communicator->destroy();
  return 0;
}

class CountingBroker : public Orvo::Mek::Trace::TargetEventBroker {
public:
  void OnFileDownloadComplete(std::string, std::string,
                              const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnPreConnect(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnConnect(std::string, const Ice::Current &) override { ++brokerCalls; }
  void OnPreDisconnect(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnDisconnect(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnTargetHalt(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnBreakpointHit(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnTargetPreRun(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnTargetRun(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
  void OnChangedPC(std::string, const Ice::Current &) override {
    ++brokerCalls;
  }
};

int RunBroker(int port) {
  auto communicator = PlainCommunicator();
  auto adapter = communicator->createObjectAdapterWithEndpoints(
      "Broker", "tcp -h 127.0.0.1 -p " + std::to_string(port));
  adapter->add(std::make_shared<CountingBroker>(),
               Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();
  std::cout << "ready " << EndpointPort(adapter) << std::endl;
  ServeStdin();
  communicator->destroy();
  return 0;
}

// Raw TCP requests: an 8-byte header {op, size}. Op 0 asks for `size` bytes
// back (a read); op 1 is followed by `size` bytes and answered with 4 (a
// write); op 2 is followed by `size` bytes and not answered (an event).
void ServeTcpConnection(int fd) {
  std::vector<unsigned char> buffer(KarvelBench::FakeMemoryBytes);
  std::uint32_t header[2];
  // An exchange larger than the buffer goes in pieces of it, round the
  // memory as the fake CPUs' transfers go.
  auto pieces = [&](std::size_t size, auto move) {
    for (std::size_t left = size; left > 0;) {
      const std::size_t piece = std::min(left, buffer.size());
      if (!move(piece))
        return false;
      left -= piece;
    }
    return true;
  };
  bool ok = true;
  while (ok && ReadAll(fd, header, sizeof header)) {
    if (header[0] == 0) {
      ok = pieces(header[1], [&](std::size_t piece) {
        std::memcpy(buffer.data(), memory.data(), piece);
        return WriteAll(fd, buffer.data(), piece);
      });
    } else if (header[0] == 2) {
      ok = pieces(header[1], [&](std::size_t piece) {
        return ReadAll(fd, buffer.data(), piece);
      });
      ++brokerCalls;
    } else {
      ok = pieces(header[1], [&](std::size_t piece) {
        if (!ReadAll(fd, buffer.data(), piece))
          return false;
        std::memcpy(memory.data(), buffer.data(), piece);
        return true;
      });
      const std::uint32_t ack = 0;
      ok = ok && WriteAll(fd, &ack, sizeof ack);
    }
  }
  ::close(fd);
}

int RunTcp() {
  int port = 0;
  const int listener = KarvelTest::ListenLoopback(port);
  if (listener < 0) {
    std::perror("tcp peer");
    return 1;
  }
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0)
        return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(ServeTcpConnection, fd).detach();
    }
  }).detach();
  std::cout << "ready " << port << std::endl;
  ServeStdin();
  ::shutdown(listener, SHUT_RDWR);
  return 0;
}

// Memory with something in it, touched so that every page is resident
// before gdbserver reads it.
int RunMemory(int bytes) {
  std::vector<unsigned char> held(static_cast<std::size_t>(bytes), 0x5a);
  std::cout << "ready " << static_cast<const void *>(held.data()) << std::endl;
  ServeStdin();
  return held[0] == 0x5a ? 0 : 1;
}

// Times `reads` calls of `read`, and prints the wall time per call.
template <class Read> int TimeReads(int reads, Read read) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i)
    if (!read()) {
      std::cerr << "reader: read " << i << " failed" << std::endl;
      return 1;
    }
  const std::chrono::duration<double, std::micro> took =
      std::chrono::steady_clock::now() - start;
  std::cout << "reads " << reads << " us_per_read "
            << took.count() / std::max(reads, 1) << std::endl;
  return 0;
}

// 4-byte reads of cpu0 through the library's client or, given a proxy, the
// same read as one bare Ice call. No stdin protocol, so that nothing but the
// connection's set-up runs beside the reads under a profiler.
int RunReader(int reads, const std::string &bareProxy) {
  if (!bareProxy.empty()) {
    Ice::CommunicatorHolder holder(PlainCommunicator());
    auto cpu = Ice::uncheckedCast<TargetAdapterICEPrx>(
        holder->stringToProxy(bareProxy));
    return TimeReads(reads, [&] {
      MemoryWordSeq data;
      int readLength = 0;
      return cpu->MemoryRead({0, 0}, 4, data, readLength) == 0;
    });
  }
  TargetAdapter *client = nullptr;
  if (NewTargetAdapter("cpu0", &client) != 0 || !client) {
    std::cerr << "reader: no cpu0" << std::endl;
    return 1;
  }
  int word = 0;
  const int status =
      TimeReads(reads, [&] { return client->MemoryRead(&word, 0, 4, 0) == 0; });
  FreeTargetAdapter(client);
  return status;
}

// One process of a gang: the reads start on "go", so that every process of
// the gang reads at the same moment, and the caller times the whole round.
int RunGang(int reads, int bytes, int cpu, const std::string &bareProxy) {
  Ice::CommunicatorHolder holder(PlainCommunicator());
  std::shared_ptr<TargetAdapterICEPrx> bare;
  TargetAdapter *client = nullptr;
  if (!bareProxy.empty()) {
    bare = Ice::uncheckedCast<TargetAdapterICEPrx>(
        holder->stringToProxy(bareProxy));
    bare->ice_ping();
  } else if (NewTargetAdapter(FakeLabel(cpu).c_str(), &client) != 0 ||
             !client) {
    std::cerr << "gang: no " << FakeLabel(cpu) << std::endl;
    return 1;
  } else {
    // As a trace tool does: its buffers are sized by the type it was told.
    client->GetType();
  }
  std::vector<int> buffer(static_cast<std::size_t>((bytes + 3) / 4));
  auto read = [&] {
    if (bare) {
      MemoryWordSeq data;
      int readLength = 0;
      return bare->MemoryRead({0, 0}, bytes, data, readLength) == 0;
    }
    return client->MemoryRead(buffer.data(), 0, bytes, 0) == 0;
  };
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool ok = true;
    for (int i = 0; i < reads && ok; ++i)
      ok = read();
    std::cout << (ok ? "done" : "failed") << std::endl;
  }
  if (client)
    FreeTargetAdapter(client);
  return 0;
}

// The lookup figure at a CPU count other than the fixture host's: this
// process is the trace tool of a host publishing that many CPUs, and the
// bench asks it for one side of a pair at a time, in the order it picks.
int RunLookups(const std::string &label, const std::string &bareProxy) {
  Ice::CommunicatorHolder holder(PlainCommunicator());
  auto bare =
      Ice::uncheckedCast<TargetAdapterICEPrx>(holder->stringToProxy(bareProxy));
  bare->ice_ping();
  // The first lookup connects, which the figure leaves out.
  TargetAdapter *first = nullptr;
  if (NewTargetAdapter(label.c_str(), &first) != 0 || !first) {
    std::cerr << "lookups: no " << label << std::endl;
    return 1;
  }
  FreeTargetAdapter(first);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    if (line == "library") {
      TargetAdapter *adapter = nullptr;
      ok = NewTargetAdapter(label.c_str(), &adapter) == 0 && adapter;
      FreeTargetAdapter(adapter);
    } else {
      int type = 0;
      bare->GetType(type);
    }
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    std::cout << (ok ? "took " + std::to_string(took.count()) : "failed")
              << std::endl;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const int number = argc > 2 ? std::atoi(argv[2]) : 0;
  try {
    if (role == "host")
      return RunHost(number);
    if (role == "bare")
      return RunBare(number);
    if (role == "broker")
      return RunBroker(number);
    if (role == "tcp")
      return RunTcp();
    if (role == "memory")
      return RunMemory(number);
    if (role == "reader")
      return RunReader(number, argc > 3 ? argv[3] : "");
    if (role == "lookups" && argc > 3)
      return RunLookups(argv[2], argv[3]);
    if (role == "gang" && argc > 4)
      return RunGang(number, std::atoi(argv[3]), std::atoi(argv[4]),
                     argc > 5 ? argv[5] : "");
  } catch (const std::exception &ex) {
    std::cerr << role << ": " << ex.what() << std::endl;
    return 1;
  }
  std::cerr << "usage: karvel_bench_peer host|bare CPUS | broker PORT | tcp | "
               "memory BYTES | reader READS [PROXY] | "
               "gang READS BYTES CPU [PROXY] | lookups LABEL PROXY"
            << std::endl;
  return 2;
}
