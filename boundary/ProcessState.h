// Everything the library keeps per process, in one place. Set up empty when
// the library is loaded. The exports read and write it without a lock, so a
// host must not run two exports at the same time.
#ifndef KARVEL_BOUNDARY_PROCESSSTATE_H
#define KARVEL_BOUNDARY_PROCESSSTATE_H

#include <Karvel/TargetAdapter.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {
class TargetAdapterFactory;
class RemoteTargetAdapterEvent;
} // namespace Wexen
} // namespace Mek
} // namespace Orvo

namespace Karvel {

struct ProcessState {
  ProcessState() = default;
  ProcessState(const ProcessState &) = delete;
  ProcessState &operator=(const ProcessState &) = delete;
  ~ProcessState();

  // Set by NewTargetAdapter and never cleared: SrvAddTargetAdapter then
  // publishes nothing.
  bool clientMode = false;

  // Server role.
  bool serviceStarted = false;
  std::shared_ptr<Ice::Communicator> serviceCommunicator;
  std::shared_ptr<Ice::ObjectAdapter> factoryAdapter;
  // Owned by the factory object adapter.
  Orvo::Mek::Wexen::TargetAdapterFactory *factoryServant = nullptr;

  // Event forwarding. The registry does not own its receivers.
  std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> brokerProxy;
  std::map<Orvo::Mek::Wexen::TargetAdapter *,
           Orvo::Mek::Wexen::RemoteTargetAdapterEvent *>
      eventHandlers;

  // Client role.
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx> clientFactory;

  std::string serverLogFileName;
  std::string clientLogFileName;

  // Communicators behind the kept proxies, so that unloading can stop their
  // threads before the rest of the process's static state goes away.
  std::vector<std::shared_ptr<Ice::Communicator>> lookupCommunicators;
};

ProcessState &State();

} // namespace Karvel

#endif // KARVEL_BOUNDARY_PROCESSSTATE_H
