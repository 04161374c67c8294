// SPDX-License-Identifier: MIT
#include "server/CpuListing.h"

namespace Karvel {
namespace Server {

Listing::PublishedCpuSeq CpuListing::List(const Ice::Current &current) {
  Listing::PublishedCpuSeq cpus;
  for (const auto &entry : factory->PublishedByCpuId()) {
    const auto &channel = entry.second.channel;
    Listing::PublishedCpu cpu;
    cpu.cpuId = entry.first;
    if (!channel || !channel->HostAdapter())
      continue;
    // A CPU without CpuInfo is still published, with no label to show.
    if (channel->LabelForSearch(cpu.label) ==
        Orvo::Mek::Wexen::TargetAdapterChannel::SearchLabel::Unreadable)
      continue;
    if (channel->GetType(cpu.targetType, current) != 0 &&
        !channel->HostAdapter())
      continue;
    channel->IsSimulator(cpu.simulator, current);
    cpus.push_back(std::move(cpu));
  }
  return cpus;
}

} // namespace Server
} // namespace Karvel
