// What the client role keeps per process: the debugger's factory, found once,
// and the communicator its calls and those of every client adapter use.
#ifndef KARVEL_CLIENT_CLIENTSTATE_H
#define KARVEL_CLIENT_CLIENTSTATE_H

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <memory>
#include <string>

namespace Karvel {
namespace Client {

struct ClientState {
  ClientState() = default;
  ClientState(const ClientState &) = delete;
  ClientState &operator=(const ClientState &) = delete;
  ~ClientState() { Stop(); }

  /// Closes the call gate and destroys the communicator, which fails every
  /// call in progress, then waits for those calls to leave Ice. The objects
  /// stay: a thread still using them gets Ice's failure, not freed memory.
  void Stop();

  std::string logFileName;
  // Declared before the proxy, so that the proxy is released first and the
  // holder then destroys the communicator, stopping its threads.
  Ice::CommunicatorHolder communicator;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx> factory;
};

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_CLIENTSTATE_H
