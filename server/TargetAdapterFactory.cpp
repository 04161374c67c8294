#include "server/TargetAdapterFactory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Orvo {
namespace Mek {
namespace Wexen {

TargetAdapterFactory::~TargetAdapterFactory() {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  registry.clear();
  replaced.clear();
}

std::shared_ptr<TargetAdapterICEPrx>
TargetAdapterFactory::GetTargetAdapter(std::string label,
                                       const Ice::Current &current) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  std::string text;
  for (const auto &entry : registry) {
    const Published &published = entry.second;
    if (!published.proxy || !published.channel)
      continue;
    // Every entry's channel lives in this process: it answers on this thread,
    // as a collocated call would, without marshalling its label.
    published.channel->GetLabel(text, current);
    // Compared as NUL-terminated texts, as the host reported them.
    if (std::strcmp(label.c_str(), text.c_str()) == 0)
      return published.proxy;
  }
  return nullptr;
}

void TargetAdapterFactory::Register(int cpuId, Published published) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  Published &entry = registry[cpuId];
  if (entry.proxy == published.proxy)
    return;
  if (entry.channel)
    replaced.push_back(std::move(entry));
  entry = std::move(published);
}

TargetAdapterFactory::Published
TargetAdapterFactory::FindByAdapter(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  for (const auto &entry : registry) {
    if (entry.second.channel && entry.second.channel->HostAdapter() == adapter)
      return entry.second;
  }
  return {};
}

void TargetAdapterFactory::Unregister(
    const std::shared_ptr<TargetAdapterICEPrx> &proxy) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (Ice::targetEqualTo(it->second.proxy, proxy)) {
      registry.erase(it);
      return;
    }
  }
}

std::vector<TargetAdapterFactory::Published>
TargetAdapterFactory::TakeReplaced(TargetAdapter *adapter) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  std::vector<Published> taken;
  if (FindByAdapter(adapter).channel)
    return taken;
  auto wraps = [adapter](const Published &published) {
    return published.channel->HostAdapter() == adapter;
  };
  std::copy_if(replaced.begin(), replaced.end(), std::back_inserter(taken),
               wraps);
  replaced.erase(std::remove_if(replaced.begin(), replaced.end(), wraps),
                 replaced.end());
  return taken;
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
