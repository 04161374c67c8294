// The one object that holds what the library keeps per process: each role's
// own state, handed to that role by the exports. Made at the first export
// and torn down at exit, before the library's other static objects.
#ifndef KARVEL_BOUNDARY_PROCESSSTATE_H
#define KARVEL_BOUNDARY_PROCESSSTATE_H

#include "client/ClientState.h"
#include "events/EventHandlerRegistry.h"
#include "server/Service.h"

#include <memory>

namespace Karvel {

// The exports read and write it without a lock, so a host must not run two
// exports at the same time.
struct ProcessState {
  /// Set by NewTargetAdapter and never cleared: SrvAddTargetAdapter then
  /// publishes nothing.
  bool clientMode = false;
  // Destroyed in the reverse order: events first, so that a host call held
  // in a synchronous event ends before the service waits for its calls.
  Server::ServerState server;
  Client::ClientState client;
  Events::EventsState events;

  /// Stops every communicator, in the order of the members' destruction,
  /// without freeing anything: at exit an export may still run on another
  /// thread, and no Ice thread may outlive the generated code's statics.
  void StopCommunicators();
};

/// The process state, or null once its teardown has begun: an export called
/// from an atexit handler, a global object's destructor or another thread
/// during exit then returns its failure value.
std::shared_ptr<ProcessState> LiveState();

} // namespace Karvel

#endif // KARVEL_BOUNDARY_PROCESSSTATE_H
