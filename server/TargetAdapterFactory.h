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
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterFactory
    : public virtual TargetAdapterICEFactory,
      public std::enable_shared_from_this<TargetAdapterFactory> {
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

  /// `maxWaitingCalls` bounds the calls waiting for each host adapter.
  explicit TargetAdapterFactory(
      int maxWaitingCalls = HostLock::DefaultMaxWaiting);
  ~TargetAdapterFactory() override;

  /// The CPU found by `label`: the lowest cpu id whose host last reported
  /// `label` (at its publication, or at any later read of its label). A CPU
  /// without CpuInfo keeps the label text of the entry before it, so it
  /// counts as empty only before any readable label; a CPU whose label
  /// cannot be read (refused, failed, thrown) is passed over. Answered from
  /// an index, without calling any host: the cost does not grow with the
  /// number of CPUs, and a busy CPU holds up nobody's lookup.
  std::shared_ptr<TargetAdapterICEPrx>
  GetTargetAdapter(std::string label, const Ice::Current &) override;
  /// The same search, with the channel found.
  std::optional<Published> Find(const std::string &label);

  /// The registry's entries by cpu id, copied under the registry lock, for
  /// the listing facet.
  std::vector<std::pair<int, Published>> PublishedByCpuId();

  /// Enters `published` under `cpuId`, replacing an earlier entry, with the
  /// label its channel last heard from the host.
  void Register(int cpuId, Published published);
  /// Takes every channel that wraps `adapter` out of the registry and out of
  /// the replaced ones.
  Withdrawn TakeWrapping(TargetAdapter *adapter);

  /// The host lock shared by the channels that wrap `adapter`, made for the
  /// first of them; it lives as long as one of them does.
  std::shared_ptr<HostLock> HostLockFor(TargetAdapter *adapter);

private:
  /// How the search sees one registry entry.
  struct Indexed {
    enum class Kind { NoCpuInfo, Readable, Unreadable } kind;
    std::string label;
  };
  static Indexed IndexEntry(TargetAdapterChannel &channel);
  /// What the index answers for `text`: the entry found, and the entries
  /// with no readable label before it, all of them when none is found.
  struct Candidates {
    std::optional<std::pair<int, Published>> found;
    std::vector<std::pair<int, Published>> unreadableBefore;
  };
  /// Asks `entry`'s host for its label again when it is free; true, with
  /// the entry moved in the index, when the label changed.
  bool Refresh(const std::pair<int, Published> &entry);
  Candidates Lookup(const std::string &text);
  /// Moves `cpuId` to the label its channel reports now (under `lock`).
  void Reindex(int cpuId);
  void Unindex(int cpuId);
  void Index(int cpuId, Indexed indexed);

  std::map<int, Published> registry;
  // The search's index of the registry (under `lock`): each entry's label as
  // last reported, the entries by label, and the cpu ids that hold a
  // readable label and those without CpuInfo, for the empty label's rule.
  std::map<int, Indexed> indexed;
  std::unordered_map<std::string, std::set<int>> byLabel;
  std::set<int> readable;
  std::set<int> withoutCpuInfo;
  std::set<int> unreadable;
  const int maxWaitingCalls;
  // Replaced channels stay reachable by proxy; kept so that they can be
  // retired when their host adapter is withdrawn.
  std::vector<Published> replaced;
  std::map<TargetAdapter *, std::weak_ptr<HostLock>> hostLocks;
  Karvel::RecursiveLock lock;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERFACTORY_H
