// SPDX-License-Identifier: MIT
#include "server/TargetAdapterFactory.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace Orvo {
namespace Mek {
namespace Wexen {

TargetAdapterFactory::TargetAdapterFactory(int maxWaitingCalls)
    : maxWaitingCalls(maxWaitingCalls) {}

TargetAdapterFactory::~TargetAdapterFactory() {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  for (auto &entry : registry)
    if (entry.second.channel)
      entry.second.channel->WatchLabel(nullptr);
  registry.clear();
  replaced.clear();
}

TargetAdapterFactory::Indexed
TargetAdapterFactory::IndexEntry(TargetAdapterChannel &channel) {
  if (channel.Retired())
    return {Indexed::Kind::Unreadable, {}};
  // A null host has no CpuInfo either.
  if (!channel.HostAdapter() || !channel.HasCpuInfo())
    return {Indexed::Kind::NoCpuInfo, {}};
  const std::optional<TargetAdapterChannel::ReportedLabel> last =
      channel.LastLabel();
  if (!last)
    return {Indexed::Kind::Unreadable, {}};
  if (!last->readable)
    return {Indexed::Kind::Unreadable, {}};
  return {Indexed::Kind::Readable, last->text};
}

void TargetAdapterFactory::Unindex(int cpuId) {
  const auto it = indexed.find(cpuId);
  if (it == indexed.end())
    return;
  if (it->second.kind == Indexed::Kind::Readable) {
    const auto entries = byLabel.find(it->second.label);
    if (entries != byLabel.end()) {
      entries->second.erase(cpuId);
      if (entries->second.empty())
        byLabel.erase(entries);
    }
    readable.erase(cpuId);
  }
  withoutCpuInfo.erase(cpuId);
  unreadable.erase(cpuId);
  indexed.erase(it);
}

void TargetAdapterFactory::Index(int cpuId, Indexed entry) {
  if (entry.kind == Indexed::Kind::Readable) {
    byLabel[entry.label].insert(cpuId);
    readable.insert(cpuId);
  } else if (entry.kind == Indexed::Kind::NoCpuInfo) {
    withoutCpuInfo.insert(cpuId);
  } else {
    unreadable.insert(cpuId);
  }
  indexed[cpuId] = std::move(entry);
}

void TargetAdapterFactory::Reindex(int cpuId) {
  const auto it = registry.find(cpuId);
  if (it == registry.end() || !it->second.channel)
    return;
  Unindex(cpuId);
  Index(cpuId, IndexEntry(*it->second.channel));
}

TargetAdapterFactory::Candidates
TargetAdapterFactory::Lookup(const std::string &text) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  Candidates candidates;
  int found = -1;
  const auto entries = byLabel.find(text);
  if (entries != byLabel.end() && !entries->second.empty())
    found = *entries->second.begin();
  // Before the first readable label the search's text is still empty, so
  // a CPU without CpuInfo there answers to the empty label.
  if (text.empty() && !withoutCpuInfo.empty()) {
    const int first = *withoutCpuInfo.begin();
    if ((readable.empty() || first < *readable.begin()) &&
        (found < 0 || first < found))
      found = first;
  }
  for (const int cpuId : unreadable) {
    if (found >= 0 && cpuId > found)
      break;
    const auto it = registry.find(cpuId);
    if (it != registry.end() && it->second.channel)
      candidates.unreadableBefore.emplace_back(cpuId, it->second);
  }
  if (found < 0)
    return candidates;
  const auto it = registry.find(found);
  if (it != registry.end() && it->second.proxy && it->second.channel)
    candidates.found = *it;
  return candidates;
}

std::optional<TargetAdapterFactory::Published>
TargetAdapterFactory::Find(const std::string &label) {
  // Compared as NUL-terminated texts, as the host reported them.
  const std::string text(label.c_str());
  // The index holds the labels as last reported. The CPU found, and any
  // unreadable one before it, are asked again when they are free, so that
  // a changed label is seen; a busy one keeps the label it reported last.
  // Each retry follows a label that changed meanwhile.
  Candidates candidates;
  for (int attempt = 0; attempt < 4; ++attempt) {
    candidates = Lookup(text);
    bool changed = false;
    for (const auto &other : candidates.unreadableBefore)
      changed = Refresh(other) || changed;
    if (candidates.found)
      changed = Refresh(*candidates.found) || changed;
    if (!changed)
      break;
  }
  if (!candidates.found)
    return std::nullopt;
  return candidates.found->second;
}

bool TargetAdapterFactory::Refresh(const std::pair<int, Published> &entry) {
  if (!entry.second.channel->HasCpuInfo() ||
      !entry.second.channel->RefreshLabel())
    return false;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  const auto it = registry.find(entry.first);
  if (it != registry.end() && it->second.channel == entry.second.channel)
    Reindex(entry.first);
  return true;
}

std::shared_ptr<TargetAdapterICEPrx>
TargetAdapterFactory::GetTargetAdapter(std::string label,
                                       const Ice::Current &) {
  const std::optional<Published> found = Find(label);
  return found ? found->proxy : nullptr;
}

std::shared_ptr<HostLock>
TargetAdapterFactory::HostLockFor(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  for (auto it = hostLocks.begin(); it != hostLocks.end();)
    it = it->second.expired() ? hostLocks.erase(it) : std::next(it);
  std::shared_ptr<HostLock> hostLock = hostLocks[adapter].lock();
  if (!hostLock) {
    hostLock = std::make_shared<HostLock>(maxWaitingCalls);
    hostLocks[adapter] = hostLock;
  }
  return hostLock;
}

std::vector<std::pair<int, TargetAdapterFactory::Published>>
TargetAdapterFactory::PublishedByCpuId() {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  return {registry.begin(), registry.end()};
}

void TargetAdapterFactory::Register(int cpuId, Published published) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  Published &entry = registry[cpuId];
  if (entry.proxy == published.proxy)
    return;
  if (entry.channel) {
    entry.channel->WatchLabel(nullptr);
    replaced.push_back(std::move(entry));
  }
  entry = std::move(published);
  // A label the host reports later moves the entry; the watcher runs
  // outside the channel's locks, and takes this lock only.
  // Empty for a factory that no shared pointer owns (tests): no watcher.
  std::weak_ptr<TargetAdapterFactory> self = weak_from_this();
  TargetAdapterChannel *channel = entry.channel.get();
  if (channel)
    channel->WatchLabel([self, cpuId, channel] {
      const auto factory = self.lock();
      if (!factory)
        return;
      std::lock_guard<Karvel::RecursiveLock> guard(factory->lock);
      const auto it = factory->registry.find(cpuId);
      if (it != factory->registry.end() && it->second.channel.get() == channel)
        factory->Reindex(cpuId);
    });
  Reindex(cpuId);
}

TargetAdapterFactory::Withdrawn
TargetAdapterFactory::TakeWrapping(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  Withdrawn withdrawn;
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second.channel && it->second.channel->HostAdapter() == adapter) {
      it->second.channel->WatchLabel(nullptr);
      Unindex(it->first);
      withdrawn.channels.push_back(std::move(it->second));
      it = registry.erase(it);
    } else {
      ++it;
    }
  }
  withdrawn.wasRegistered = !withdrawn.channels.empty();
  auto wraps = [adapter](const Published &published) {
    return published.channel->HostAdapter() == adapter;
  };
  std::copy_if(replaced.begin(), replaced.end(),
               std::back_inserter(withdrawn.channels), wraps);
  replaced.erase(std::remove_if(replaced.begin(), replaced.end(), wraps),
                 replaced.end());
  return withdrawn;
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
