// SPDX-License-Identifier: MIT
// The servant of the facet "KarvelListing" of the factory object: every
// published CPU with its label, cpu id, target type and simulator flag.
#ifndef KARVEL_SERVER_CPULISTING_H
#define KARVEL_SERVER_CPULISTING_H

#include "server/TargetAdapterFactory.h"

#include <KarvelListing.h>

#include <memory>

namespace Karvel {
namespace Server {

class CpuListing : public virtual Listing::CpuListing {
public:
  explicit CpuListing(
      std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory)
      : factory(std::move(factory)) {}

  /// Asks each published CPU through its channel, so that the host calls
  /// keep to the channel's one-at-a-time rule, but never waits for one: a
  /// CPU whose host a running call holds is listed as its host answered
  /// before, marked busy. A CPU withdrawn meanwhile is left out; one whose
  /// label cannot be read is listed, marked so.
  Listing::CpuStateSeq ListStates(const Ice::Current &) override;
  /// ListStates without the busy marks, for peers that know no more.
  Listing::ListedCpuSeq ListCpus(const Ice::Current &) override;
  /// ListStates without any marks.
  Listing::PublishedCpuSeq List(const Ice::Current &) override;

private:
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory;
};

} // namespace Server
} // namespace Karvel

#endif // KARVEL_SERVER_CPULISTING_H
