// SPDX-License-Identifier: MIT
#include "BenchFixture.h"

#include "Loopback.h"

#include <Karvel/Karvel.h>

#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace KarvelBench {

using Orvo::Mek::Trace::TargetEventBrokerPrx;
using Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

using KarvelTest::LoopbackEndpoint;

// What a trace tool and a debugger on one machine would both read.
std::string LoopbackConfig(int factoryPort, int brokerPort) {
  KarvelTest::ConfigBuilder builder;
  builder.Factory(factoryPort);
  // The broker peer configures its own endpoints.
  if (brokerPort > 0)
    builder.BrokerProxy(brokerPort);
  std::string config = builder.Text();
  // Room for the 8 MiB transfers, on both sides (KiB).
  config += "Ice.MessageSizeMax=16384\n";
  // Extra properties for both sides, e.g. thread-pool settings under study.
  if (const char *extra = std::getenv("KARVEL_BENCH_ICE_PROPERTIES"))
    config += std::string(extra) + "\n";
  return config;
}

int ReadyPort(Peer &peer, const std::string &role) {
  std::string line;
  if (!peer.ReadLine(line, std::chrono::seconds(30)) ||
      line.rfind("ready", 0) != 0)
    throw std::runtime_error("peer '" + role + "' did not start");
  return line.size() > 6 ? std::atoi(line.c_str() + 6) : 0;
}

namespace {

Fixture *fixture = nullptr;

std::string PeerPath(const char *argv0) {
#ifdef KARVEL_BENCH_PEER
  (void)argv0;
  return KARVEL_BENCH_PEER;
#else
  return (std::filesystem::path(argv0).parent_path() / "karvel_bench_peer")
      .string();
#endif
}

std::string SimPath() {
#ifdef KARVEL_BENCH_SIM
  return KARVEL_BENCH_SIM;
#else
  return {};
#endif
}

// Plain Ice as the bare side would configure it: encoding 1.0 like the
// library's peers, and the same configuration file as the library's client,
// so both sides run under the same Ice properties.
std::shared_ptr<Ice::Communicator> PlainCommunicator() {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  init.properties->setProperty("Ice.Warn.UnknownProperties", "0");
  init.properties->load("trace_client_config.txt");
  return Ice::initialize(init);
}

// karvel-sim in a directory of its own, serving two one-byte-unit CPUs, the
// first with every unit a transfer can reach written once.
void StartSim(Fixture &fx) {
  const std::string sim = SimPath();
  if (sim.empty() || ::access(sim.c_str(), X_OK) != 0) {
    fx.simMissing = "karvel-sim not built";
    return;
  }
  const std::string directory = fx.scratch + "/sim";
  std::filesystem::create_directory(directory);
  const int port = KarvelTest::PickFreePort();
  std::ofstream(directory + "/trace_client_config.txt")
      << LoopbackConfig(port, 0);
  const std::string cpu = ",type=1200,proctype=1200,procid=0x404800";
  fx.sim = StartPeer(std::vector<std::string>{sim, "--no-events", "--cpu",
                                              "label=written" + cpu, "--cpu",
                                              "label=blank" + cpu},
                     directory);
  std::string line;
  if (!WaitForPrefix(*fx.sim, "karvel-sim: ready", line))
    throw std::runtime_error("karvel-sim did not start");
  auto factory =
      Ice::checkedCast<TargetAdapterICEFactoryPrx>(fx.plain->stringToProxy(
          "TargetAdapterFactory:" + LoopbackEndpoint(port)));
  fx.simWritten = factory->GetTargetAdapter("written");
  fx.simBlank = factory->GetTargetAdapter("blank");
  std::vector<int> words(LargestTransfer / 4, 0x5a5a5a5a);
  int written = 0;
  if (!fx.simWritten || !fx.simBlank ||
      fx.simWritten->MemoryWrite({0, 0},
                                 {words.data(), words.data() + words.size()},
                                 LargestTransfer, written) != 0)
    throw std::runtime_error("karvel-sim's CPUs are not what they should be");
}

void StartGdb(Fixture &fx, const std::string &peer) {
  const std::string gdb = FindOnPath("gdb");
  const std::string gdbserver = FindOnPath("gdbserver");
  if (gdb.empty() || gdbserver.empty()) {
    fx.gdbMissing = "gdb or gdbserver not installed";
    return;
  }
  try {
    fx.gdb = std::make_unique<GdbReader>(peer, gdbserver, gdb, fx.scratch,
                                         LargestTransfer);
  } catch (const std::exception &ex) {
    fx.gdb.reset();
    fx.gdbMissing = ex.what();
  }
}

} // namespace

Fixture &Peers() { return *fixture; }

void SetUp(const char *argv0) {
  auto *fx = new Fixture;
  fixture = fx;
  char pattern[] = "/tmp/karvel-bench-XXXXXX";
  if (!::mkdtemp(pattern))
    throw std::runtime_error("no scratch directory");
  fx->scratch = pattern;
  if (::chdir(fx->scratch.c_str()) != 0)
    throw std::runtime_error("cannot enter the scratch directory");

  const int factoryPort = KarvelTest::PickFreePort();
  const int brokerPort = KarvelTest::PickFreePort();
  std::ofstream("trace_client_config.txt")
      << LoopbackConfig(factoryPort, brokerPort);

  // The peers that need no proxy start before this process has any thread
  // of its own.
  const std::string peer = fx->peer = PeerPath(argv0);
  const std::string cpus = std::to_string(PublishedCpus);
  fx->host = StartPeer({peer, "host", cpus}, fx->scratch);
  fx->bare = StartPeer({peer, "bare", cpus}, fx->scratch);
  fx->tcp = StartPeer({peer, "tcp"}, fx->scratch);
  fx->broker = StartPeer(
      std::vector<std::string>{peer, "broker", std::to_string(brokerPort)},
      fx->scratch);
  ReadyPort(*fx->host, "host");
  const int barePort = ReadyPort(*fx->bare, "bare");
  const int tcpPort = fx->tcpPort = ReadyPort(*fx->tcp, "tcp");
  ReadyPort(*fx->broker, "broker");
  StartGdb(*fx, peer);

  fx->tcpSocket = KarvelTest::ConnectLoopback(tcpPort);
  if (fx->tcpSocket < 0)
    throw std::runtime_error("cannot reach the tcp peer");
  if (NewTargetAdapter("cpu0", &fx->client) != 0 || !fx->client)
    throw std::runtime_error("NewTargetAdapter found no cpu0");
  // As a trace tool does: its buffers are sized by the type it was told.
  fx->client->GetType();

  fx->plain = PlainCommunicator();
  fx->bareCpu = Ice::uncheckedCast<TargetAdapterICEPrx>(
      fx->plain->stringToProxy("cpu0:" + LoopbackEndpoint(barePort)));
  fx->bareFactory =
      Ice::checkedCast<TargetAdapterICEFactoryPrx>(fx->plain->stringToProxy(
          "TargetAdapterFactory:" + LoopbackEndpoint(barePort)));
  fx->libraryFactory =
      Ice::checkedCast<TargetAdapterICEFactoryPrx>(fx->plain->stringToProxy(
          "TargetAdapterFactory:" + LoopbackEndpoint(factoryPort)));
  fx->bareBroker = Ice::checkedCast<TargetEventBrokerPrx>(
      fx->plain
          ->stringToProxy("TargetEventBroker:" + LoopbackEndpoint(brokerPort))
          ->ice_twoway()
          ->ice_timeout(-1)
          ->ice_secure(false));
  if (fx->libraryFactory)
    fx->hostChannel = fx->libraryFactory->GetTargetAdapter("cpu0");
  StartSim(*fx);

  fx->localTarget = std::make_unique<FakeTarget>("cpu0", fx->localMemory);
  SrvGetRemoteEventHandler(fx->localTarget.get(), &fx->events);
  if (!fx->events || !fx->bareFactory || !fx->hostChannel || !fx->bareBroker)
    throw std::runtime_error("a peer is not what it should be");
}

void TearDown() {
  Fixture *fx = fixture;
  if (!fx)
    return;
  if (fx->client)
    FreeTargetAdapter(fx->client);
  // karvel-sim serves until SIGTERM; the other peers exit when their input
  // closes.
  if (fx->sim)
    fx->sim->Stop();
  fx->sim.reset();
  if (fx->plain)
    fx->plain->destroy();
  if (fx->tcpSocket >= 0)
    ::close(fx->tcpSocket);
  fx->gdb.reset();
  for (std::unique_ptr<Peer> *peer :
       {&fx->host, &fx->bare, &fx->tcp, &fx->broker}) {
    if (*peer)
      AskToExit(**peer);
    peer->reset();
  }
  std::error_code ignored;
  std::filesystem::remove_all(fx->scratch, ignored);
  // The library's process state and its communicators outlive this; they are
  // released at exit.
}

bool Available(Needs needs) { return WhyMissing(needs).empty(); }

std::string WhyMissing(Needs needs) {
  switch (needs) {
  case Needs::Peers:
    return {};
  case Needs::Sim:
    return fixture->sim ? std::string() : fixture->simMissing;
  case Needs::Gdb:
    return fixture->gdb ? std::string() : fixture->gdbMissing;
  }
  return {};
}

} // namespace KarvelBench
