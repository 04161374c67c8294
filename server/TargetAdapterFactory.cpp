// SPDX-License-Identifier: MIT
#include "server/TargetAdapterFactory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace Orvo {
namespace Mek {
namespace Wexen {

TargetAdapterFactory::~TargetAdapterFactory() {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  snapshot.reset();
  registry.clear();
  replaced.clear();
}

std::shared_ptr<const TargetAdapterFactory::Entries>
TargetAdapterFactory::Snapshot() {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  if (snapshot)
    return snapshot;
  auto entries = std::make_shared<Entries>();
  entries->reserve(registry.size());
  for (const auto &entry : registry)
    entries->push_back(entry.second);
  snapshot = std::move(entries);
  return snapshot;
}

std::shared_ptr<TargetAdapterICEPrx>
TargetAdapterFactory::GetTargetAdapter(std::string label,
                                       const Ice::Current &) {
  // The copies keep the channels alive even if they are withdrawn meanwhile;
  // a retired one answers nothing and is passed over.
  using SearchLabel = TargetAdapterChannel::SearchLabel;
  std::string text;
  std::string read;
  const std::shared_ptr<const Entries> entries = Snapshot();
  for (const Published &published : *entries) {
    if (!published.proxy || !published.channel)
      continue;
    const SearchLabel found = published.channel->LabelForSearch(read);
    if (found == SearchLabel::Unreadable)
      continue;
    if (found == SearchLabel::Read)
      text.swap(read);
    // Compared as NUL-terminated texts, as the host reported them.
    if (std::strcmp(label.c_str(), text.c_str()) == 0)
      return published.proxy;
  }
  return nullptr;
}

std::shared_ptr<HostLock>
TargetAdapterFactory::HostLockFor(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  for (auto it = hostLocks.begin(); it != hostLocks.end();)
    it = it->second.expired() ? hostLocks.erase(it) : std::next(it);
  std::shared_ptr<HostLock> hostLock = hostLocks[adapter].lock();
  if (!hostLock) {
    hostLock = std::make_shared<HostLock>();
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
  snapshot.reset();
  if (entry.channel)
    replaced.push_back(std::move(entry));
  entry = std::move(published);
}

TargetAdapterFactory::Withdrawn
TargetAdapterFactory::TakeWrapping(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  Withdrawn withdrawn;
  snapshot.reset();
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second.channel && it->second.channel->HostAdapter() == adapter) {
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
