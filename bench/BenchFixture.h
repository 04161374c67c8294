// SPDX-License-Identifier: MIT
// The peers every benchmark talks to, started once before the first
// benchmark and stopped after the report:
//   host     a debugger publishing PublishedCpus fake CPUs through the library
//   bare     the same fake CPUs behind plain Ice servants: no library code
//   tcp      a raw loopback TCP server: the transport's floor
//   broker   a TargetEventBroker that counts what it receives
//   sim      karvel-sim, as a user first runs it (when it was built)
//   gdb      gdb reading a live process through gdbserver (when installed)
// This process is the trace tool: it holds the library's client and, as an
// event host, the receiver of SrvGetRemoteEventHandler.
#ifndef KARVEL_BENCH_BENCHFIXTURE_H
#define KARVEL_BENCH_BENCHFIXTURE_H

#include "BenchPeers.h"
#include "FakeTarget.h"
#include "GdbReader.h"

#include <Karvel/TargetAdapter.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

#include <memory>
#include <string>
#include <vector>

namespace KarvelBench {

constexpr int PublishedCpus = 64;
/// The largest transfer of any figure; karvel-sim's written CPU holds this
/// many units from address 0.
constexpr int LargestTransfer = 524288;

/// What a figure needs beyond the peers every run has.
enum class Needs { Peers, Sim, Gdb };

struct Fixture {
  std::string scratch;
  /// karvel_bench_peer, for figures that start peers of their own.
  std::string peer;
  std::unique_ptr<Peer> host, bare, tcp, broker, sim;
  std::unique_ptr<GdbReader> gdb;
  std::string simMissing, gdbMissing;
  int tcpSocket = -1;
  /// The tcp peer's port, for figures that open connections of their own.
  int tcpPort = 0;
  /// The library's client for cpu0 of the host peer.
  Orvo::Mek::Wexen::TargetAdapter *client = nullptr;
  /// Plain Ice: proxies of this process's own, with no library code.
  std::shared_ptr<Ice::Communicator> plain;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> bareCpu;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx> bareFactory;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx> libraryFactory;
  /// The host peer's channel for cpu0, and karvel-sim's channels for a CPU
  /// whose memory was written and one never written, all through plain
  /// proxies: the same route, different hosts behind it.
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> hostChannel;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> simWritten, simBlank;
  std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> bareBroker;
  std::vector<unsigned char> localMemory =
      std::vector<unsigned char>(FakeMemoryBytes);
  std::unique_ptr<FakeTarget> localTarget;
  Orvo::Mek::Wexen::TargetAdapterEvent *events = nullptr;
};

/// The configuration a trace tool and a debugger on this machine both read:
/// the factory on `factoryPort`, and the broker's proxy when `brokerPort` is
/// above 0.
std::string LoopbackConfig(int factoryPort, int brokerPort = 0);
/// The port of a peer's "ready [PORT]" line (0 without one); throws when it
/// does not come.
int ReadyPort(Peer &peer, const std::string &role);

/// Starts every peer in a scratch directory, which becomes the current one.
/// Throws when a peer every run needs does not start; an optional one that
/// does not only records why in the fixture.
void SetUp(const char *argv0);
void TearDown();
Fixture &Peers();

bool Available(Needs needs);
/// Why a figure with these needs is not measured; empty when it is.
std::string WhyMissing(Needs needs);

} // namespace KarvelBench

#endif // KARVEL_BENCH_BENCHFIXTURE_H
