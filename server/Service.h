// SPDX-License-Identifier: MIT
// Server role: the Ice service that publishes host adapters, and publishing
// and withdrawing them behind SrvAddTargetAdapter and SrvRemoveTargetAdapter.
#ifndef KARVEL_SERVER_SERVICE_H
#define KARVEL_SERVER_SERVICE_H

#include "server/TargetAdapterFactory.h"
#include "bootstrap/Bootstrap.h"

#include <Karvel/TargetAdapter.h>

#include <Ice/Ice.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Karvel {
namespace Server {

/// The started service. It exists only once its communicator, the object
/// adapter "TargetAdapterFactory" and the factory servant are all there, so
/// "started" is having one.
class Service {
public:
  /// Starts the service with a communicator adopted by `communicators`;
  /// null, with the exception logged and nothing left running, when the
  /// start failed.
  static std::unique_ptr<Service>
  Start(Bootstrap::CommunicatorSet &communicators);

  /// Serves `adapter` under a fresh identity and registers it under `cpuId`.
  /// -1, with one log line, when Ice or the host (whose GetCpuInfo and
  /// GetType it calls) throws: nothing is then published.
  int Publish(int cpuId, Orvo::Mek::Wexen::TargetAdapter *adapter);

  /// Retires every channel that wraps `adapter`, under every cpu id and
  /// those that later publishes replaced; once this returns no call reaches
  /// `adapter`. 0 when a registry entry wrapped it, else -1.
  int Withdraw(Orvo::Mek::Wexen::TargetAdapter *adapter);

  Service(Ice::CommunicatorHolder communicator,
          std::shared_ptr<Ice::ObjectAdapter> objectAdapter,
          std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory);

  const std::shared_ptr<Ice::Communicator> &Communicator() const {
    return communicator.communicator();
  }
  const std::shared_ptr<Ice::ObjectAdapter> &ObjectAdapter() const {
    return objectAdapter;
  }

private:
  void Retire(const Orvo::Mek::Wexen::TargetAdapterFactory::Published &);

  Ice::CommunicatorHolder communicator;
  std::shared_ptr<Ice::ObjectAdapter> objectAdapter;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory;
  std::uint32_t maxTransferBytes;
};

/// What the server role keeps per process.
struct ServerState {
  /// Destroys the service's communicator, which waits for the host calls in
  /// progress; true when that ended by `deadline`. A host call that never
  /// returns is left running, with the communicator it holds.
  bool Stop(std::chrono::steady_clock::time_point grace,
            std::chrono::steady_clock::time_point deadline);

  Bootstrap::CommunicatorSet communicators;
  std::unique_ptr<Service> service;
};

/// Starts the service unless it runs, then publishes `adapter`. 0, or -1.
int PublishAdapter(ServerState &state, int cpuId,
                   Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Withdraws `adapter` (Service::Withdraw); -1 before any start.
int WithdrawAdapter(ServerState &state,
                    Orvo::Mek::Wexen::TargetAdapter *adapter);

} // namespace Server
} // namespace Karvel

#endif // KARVEL_SERVER_SERVICE_H
