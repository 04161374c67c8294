// SPDX-License-Identifier: MIT
// The one object that holds what the library keeps per process: each role's
// own state, handed to that role by the exports, and the gate the exports
// pass. Made at the first export; stopped when the process exits or the
// library unloads.
#ifndef KARVEL_BOUNDARY_PROCESSSTATE_H
#define KARVEL_BOUNDARY_PROCESSSTATE_H

#include "client/ClientState.h"
#include "common/CallGate.h"
#include "events/EventHandlerRegistry.h"
#include "server/Service.h"

#include <chrono>
#include <memory>

namespace Karvel {

/// What the library's log lines begin with in each role.
constexpr const char *ClientLinePrefix = "Karvel: ";
constexpr const char *ServerLinePrefix = "Karvel Server: ";

// The exports read and write it without a lock, so a host must not run two
// exports at the same time.
struct ProcessState {
  /// Set by NewTargetAdapter and never cleared: SrvAddTargetAdapter then
  /// publishes nothing.
  bool clientMode = false;
  Server::ServerState server;
  Client::ClientState client;
  Events::EventsState events;
};

/// Owns the process state and stops its roles, in this order, once the
/// process exits or the library unloads:
///  1. the export gate closes: an export called from then on (from an
///     atexit handler, a global object's destructor, another thread) returns
///     its failure value;
///  2. events: a host call held in a synchronous event ends, and events a
///     stopped broker never took are dropped;
///  3. client: the calls in progress fail and leave Ice;
///  4. server: the service's communicator waits for the host calls in
///     progress;
///  5. the exports still in progress on other threads are waited for.
/// Each step is bounded (StopGrace, StopLimit from the start of the stop).
/// When something did not end in time (a host call that never returns),
/// the state is left as it is, alive, and the exit goes on without it. The
/// platform may forbid the stop altogether (Windows, at process
/// termination): the state is then left as it is at once.
class ProcessRuntime {
public:
  /// After this, a communicator that has not stopped is forced where a
  /// role can (a stopped broker's connection is closed).
  static constexpr std::chrono::milliseconds StopGrace{1000};
  /// After this, whatever still runs is left running.
  static constexpr std::chrono::milliseconds StopLimit{3000};

  /// One export's use of the state: null once the stop has begun.
  class Export {
  public:
    Export();
    Export(const Export &) = delete;
    Export &operator=(const Export &) = delete;

    ProcessState *State() const { return state; }

  private:
    explicit Export(ProcessRuntime *runtime);

    GateEntry entry;
    ProcessState *const state;
  };

  ProcessRuntime();
  ~ProcessRuntime();
  ProcessRuntime(const ProcessRuntime &) = delete;
  ProcessRuntime &operator=(const ProcessRuntime &) = delete;

  /// The state, for a test that looks into it between exports; null once
  /// the stop has begun.
  static ProcessState *Peek();

private:
  /// True when every role and every export ended in time.
  bool Stop();

  CallGate exports;
  // Owned, but never changed once made: an export that outlived the stop's
  // bound still reads it. Freed by the stop only when no export is inside.
  ProcessState *const state = new ProcessState;
};

} // namespace Karvel

#endif // KARVEL_BOUNDARY_PROCESSSTATE_H
