// SPDX-License-Identifier: MIT
// The factory servant: the registry of published CPUs by cpu id, and the
// label search that remote callers reach through GetTargetAdapter.
#ifndef KARVEL_SERVER_TARGETADAPTERFACTORY_H
#define KARVEL_SERVER_TARGETADAPTERFACTORY_H

#include "common/RecursiveLock.h"
#include "server/TargetAdapterChannel.h"

#include <Karvel/TargetAdapter.h>
#include <TargetAdapterICE.h>

#include <map>
#include <memory>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterFactory : public virtual TargetAdapterICEFactory {
public:
  /// A published channel and the proxy remote callers reach it by.
  struct Published {
    std::shared_ptr<TargetAdapterICEPrx> proxy;
    std::shared_ptr<TargetAdapterChannel> channel;
  };

  /// What a withdrawal takes out of the factory's keeping.
  struct Withdrawn {
    /// Every channel that wrapped the host adapter: registry entries in cpu
    /// id order, then the ones that later publishes replaced.
    std::vector<Published> channels;
    /// True when at least one registry entry wrapped it.
    bool wasRegistered = false;
  };

  TargetAdapterFactory() = default;
  ~TargetAdapterFactory() override;

  /// The lowest cpu id whose host reports `label`. Works from a snapshot of
  /// the registry, so that no host code runs under the registry lock. A CPU
  /// without CpuInfo keeps the label text of the entry before it, so it
  /// counts as empty only before any readable label; a CPU whose label cannot
  /// be read (refused, failed, thrown) is passed over.
  std::shared_ptr<TargetAdapterICEPrx>
  GetTargetAdapter(std::string label, const Ice::Current &) override;

  /// The registry's entries by cpu id, copied under the registry lock, for
  /// the listing facet.
  std::vector<std::pair<int, Published>> PublishedByCpuId();

  /// Enters `published` under `cpuId`, replacing an earlier entry.
  void Register(int cpuId, Published published);
  /// Takes every channel that wraps `adapter` out of the registry and out of
  /// the replaced ones.
  Withdrawn TakeWrapping(TargetAdapter *adapter);

  /// The host lock shared by the channels that wrap `adapter`, made for the first
  /// of them; it lives as long as one of them does.
  std::shared_ptr<HostLock> HostLockFor(TargetAdapter *adapter);

private:
  using Entries = std::vector<Published>;
  /// The registry's entries in cpu id order, shared by the searches until
  /// the registry next changes.
  std::shared_ptr<const Entries> Snapshot();

  std::map<int, Published> registry;
  // Replaced channels stay reachable by proxy; kept so that they can be
  // retired when their host adapter is withdrawn.
  std::vector<Published> replaced;
  std::shared_ptr<const Entries> snapshot;
  std::map<TargetAdapter *, std::weak_ptr<HostLock>> hostLocks;
  Karvel::RecursiveLock lock;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERFACTORY_H
