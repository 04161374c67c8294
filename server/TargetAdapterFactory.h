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
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterFactory : public virtual TargetAdapterICEFactory {
public:
  /// A published channel and the proxy remote callers reach it by.
  struct Published {
    std::shared_ptr<TargetAdapterICEPrx> proxy;
    std::shared_ptr<TargetAdapterChannel> channel;
  };

  TargetAdapterFactory() = default;
  ~TargetAdapterFactory() override;

  std::shared_ptr<TargetAdapterICEPrx>
  GetTargetAdapter(std::string label, const Ice::Current &) override;

  /// Enters `published` under `cpuId`, replacing an earlier entry.
  void Register(int cpuId, Published published);
  /// The first entry, by cpu id, whose channel wraps `adapter`.
  Published FindByAdapter(TargetAdapter *adapter);
  /// Erases the first entry, by cpu id, with this proxy.
  void Unregister(const std::shared_ptr<TargetAdapterICEPrx> &proxy);
  /// Channels that a later publish replaced and that wrap `adapter`, once no
  /// entry wraps it any more; they leave the factory's keeping.
  std::vector<Published> TakeReplaced(TargetAdapter *adapter);

private:
  std::map<int, Published> registry;
  // Replaced channels stay reachable by proxy; kept so that they can be
  // retired when their host adapter is withdrawn.
  std::vector<Published> replaced;
  Karvel::RecursiveLock lock;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERFACTORY_H
