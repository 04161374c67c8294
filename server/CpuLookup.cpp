// SPDX-License-Identifier: MIT
#include "server/CpuLookup.h"

namespace Karvel {
namespace Server {

using Orvo::Mek::Wexen::HostDescription;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

// A label that is not found is answered before this returns. Otherwise the answer may come later,
// on the thread that runs the queued Describe.
void CpuLookup::FindAsync(
    std::string label,
    std::function<void(const std::shared_ptr<TargetAdapterICEPrx> &,
                       const Lookup::CpuDescription &)>
        response,
    std::function<void(std::exception_ptr)> failure, const Ice::Current &) {
  const auto found = factory->Find(label);
  if (!found) {
    // The null proxy is what says "not found": a Describe refused by a full queue also has status
    // -1, but comes with a proxy.
    response(nullptr, Lookup::CpuDescription{-1, 0, 0, false, {}});
    return;
  }
  const std::shared_ptr<TargetAdapterICEPrx> proxy = found->proxy;
  const auto channel = found->channel;
  // The callback holds its own proxy and channel, since `found` ends with this method while a
  // Describe may still be queued.
  channel->DescribeAsync(
      [proxy, channel, response](int status,
                                 const HostDescription &description) {
        // Retired meanwhile: the CPU is gone, not failed.
        if (channel->Retired()) {
          response(nullptr, Lookup::CpuDescription{-1, 0, 0, false, {}});
          return;
        }
        response(proxy, Lookup::CpuDescription{status, description.processorId,
                                               description.siliconRevision,
                                               description.simulator,
                                               description.label});
      },
      std::move(failure));
}

} // namespace Server
} // namespace Karvel
