// SPDX-License-Identifier: MIT
// The servant of the facet "KarvelLookup" of the factory object: the
// factory's search, answered together with the CPU's description.
#ifndef KARVEL_SERVER_CPULOOKUP_H
#define KARVEL_SERVER_CPULOOKUP_H

#include "server/TargetAdapterFactory.h"

#include <KarvelLookup.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Karvel {
namespace Server {

class CpuLookup : public virtual Lookup::CpuLookup {
public:
  explicit CpuLookup(
      std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory)
      : factory(std::move(factory)) {}

  /// The search of GetTargetAdapter, then the found CPU's Describe: its
  /// answers now, or the last ones while another call holds the CPU. A CPU
  /// withdrawn before its description was read is not found.
  void
  FindAsync(std::string label,
            std::function<void(
                const std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> &,
                const Lookup::CpuDescription &)>
                response,
            std::function<void(std::exception_ptr)> failure,
            const Ice::Current &) override;

private:
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterFactory> factory;
};

} // namespace Server
} // namespace Karvel

#endif // KARVEL_SERVER_CPULOOKUP_H
