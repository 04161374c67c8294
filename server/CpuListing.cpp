// SPDX-License-Identifier: MIT
#include "server/CpuListing.h"

namespace Karvel {
namespace Server {

using SearchLabel = Orvo::Mek::Wexen::TargetAdapterChannel::SearchLabel;

namespace {

Listing::LabelState StateOf(SearchLabel label) {
  switch (label) {
  case SearchLabel::Read:
    return Listing::LabelState::LabelRead;
  case SearchLabel::NoCpuInfo:
    return Listing::LabelState::NoCpuInfo;
  case SearchLabel::Unreadable:
    break;
  }
  return Listing::LabelState::LabelUnreadable;
}

} // namespace

Listing::ListedCpuSeq CpuListing::ListCpus(const Ice::Current &current) {
  Listing::ListedCpuSeq cpus;
  for (const auto &entry : factory->PublishedByCpuId()) {
    const auto &channel = entry.second.channel;
    if (!channel || !channel->HostAdapter())
      continue;
    Listing::ListedCpu listed;
    Listing::PublishedCpu &cpu = listed.cpu;
    cpu.cpuId = entry.first;
    listed.labelState = StateOf(channel->LabelForSearch(cpu.label));
    // Withdrawn meanwhile: no longer published.
    if (channel->GetType(cpu.targetType, current) != 0 &&
        !channel->HostAdapter())
      continue;
    channel->IsSimulator(cpu.simulator, current);
    cpus.push_back(std::move(listed));
  }
  return cpus;
}

Listing::PublishedCpuSeq CpuListing::List(const Ice::Current &current) {
  Listing::PublishedCpuSeq cpus;
  for (auto &listed : ListCpus(current))
    cpus.push_back(std::move(listed.cpu));
  return cpus;
}

} // namespace Server
} // namespace Karvel
