// SPDX-License-Identifier: MIT
#include "server/CpuListing.h"

namespace Karvel {
namespace Server {

using Channel = Orvo::Mek::Wexen::TargetAdapterChannel;

namespace {

// Unreadable breaks out to the final return instead of returning in the switch, so a value that
// matches no case is also reported as unreadable.
Listing::LabelState StateOf(Channel::SearchLabel label) {
  switch (label) {
  case Channel::SearchLabel::Read:
    return Listing::LabelState::LabelRead;
  case Channel::SearchLabel::NoCpuInfo:
    return Listing::LabelState::NoCpuInfo;
  case Channel::SearchLabel::Unreadable:
    break;
  }
  return Listing::LabelState::LabelUnreadable;
}

// `busy` is tested first because ListEntry sets `known` only when it falls back to remembered
// answers. A busy CPU whose type was never learnt gives NeverAnswered.
Listing::Answered AnsweredOf(const Channel::Listed &listed) {
  if (!listed.busy)
    return Listing::Answered::AnsweredNow;
  return listed.known ? Listing::Answered::AnsweredBefore
                      : Listing::Answered::NeverAnswered;
}

} // namespace

Listing::CpuStateSeq CpuListing::ListStates(const Ice::Current &) {
  Listing::CpuStateSeq cpus;
  for (const auto &entry : factory->PublishedByCpuId()) {
    const auto &channel = entry.second.channel;
    if (!channel)
      continue;
    // Withdrawn meanwhile: no longer published.
    const std::optional<Channel::Listed> listed = channel->ListEntry();
    // ListEntry also gives nothing for a channel without a host, so a CPU published with a null
    // adapter is left out too.
    if (!listed)
      continue;
    Listing::CpuState state;
    // A reference into `state`, so the fields set through it travel with the move into `cpus`.
    Listing::PublishedCpu &cpu = state.listed.cpu;
    cpu.cpuId = entry.first;
    cpu.label = listed->text;
    cpu.targetType = listed->targetType;
    cpu.simulator = listed->simulator;
    state.listed.labelState = StateOf(listed->label);
    state.answered = AnsweredOf(*listed);
    cpus.push_back(std::move(state));
  }
  return cpus;
}

Listing::ListedCpuSeq CpuListing::ListCpus(const Ice::Current &current) {
  Listing::ListedCpuSeq cpus;
  // The temporary sequence lives until the loop ends and belongs to this call alone, so its
  // elements can be moved from.
  for (auto &state : ListStates(current))
    cpus.push_back(std::move(state.listed));
  return cpus;
}

Listing::PublishedCpuSeq CpuListing::List(const Ice::Current &current) {
  Listing::PublishedCpuSeq cpus;
  // Only the innermost record is kept: an unreadable label can no longer be told from a readable
  // one here.
  for (auto &state : ListStates(current))
    cpus.push_back(std::move(state.listed.cpu));
  return cpus;
}

} // namespace Server
} // namespace Karvel
