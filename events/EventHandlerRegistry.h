// SPDX-License-Identifier: MIT
// Server role: the one-time lookup of the trace tool's TargetEventBroker and
// the registry of event receivers, one per host adapter.
#ifndef KARVEL_EVENTS_EVENTHANDLERREGISTRY_H
#define KARVEL_EVENTS_EVENTHANDLERREGISTRY_H

#include <Karvel/TargetAdapter.h>

#include "events/PendingEvents.h"
#include "bootstrap/Bootstrap.h"

#include <Ice/Ice.h>
#include <TargetEventBroker.h>

#include <map>
#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {
class RemoteTargetAdapterEvent;
} // namespace Wexen
} // namespace Mek
} // namespace Orvo

namespace Karvel {
namespace Events {

/// What event forwarding keeps per process.
struct EventsState {
  /// Destroys the broker's communicator, which stops the threads that
  /// deliver the asynchronous events' outcomes and ends a synchronous event
  /// still waiting for the broker. Events a stopped broker has not taken by
  /// `grace` are dropped, and their number logged. True when it ended by
  /// `deadline`.
  bool Stop(std::chrono::steady_clock::time_point grace,
            std::chrono::steady_clock::time_point deadline);

  Bootstrap::CommunicatorSet communicators;
  Ice::CommunicatorHolder communicator;
  std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> broker;
  // The bound on unanswered asynchronous events, shared by every receiver; a
  // request in flight keeps it alive on its own.
  std::shared_ptr<PendingEvents> pending;
  // The host owns the receivers; the registry only finds them again.
  std::map<Orvo::Mek::Wexen::TargetAdapter *,
           Orvo::Mek::Wexen::RemoteTargetAdapterEvent *>
      receivers;
};

/// Finds the broker through a communicator of its own unless it is known.
/// 0, or -1 when an exception ended the lookup.
int LookupEventBroker(EventsState &state);

/// After the lookup: the receiver for `adapter`, created on first request,
/// stored through `handlerOut`; nothing is stored without a broker.
void HandOutEventHandler(EventsState &state,
                         Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut);

/// Silences and forgets the receiver of `adapter`, if it has one.
void WithdrawEventHandler(EventsState &state,
                          Orvo::Mek::Wexen::TargetAdapter *adapter);

} // namespace Events
} // namespace Karvel

#endif // KARVEL_EVENTS_EVENTHANDLERREGISTRY_H
