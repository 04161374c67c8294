// Server role: the one-time lookup of the trace tool's TargetEventBroker and
// the registry of event receivers, one per host adapter.
#ifndef KARVEL_EVENTS_EVENTHANDLERREGISTRY_H
#define KARVEL_EVENTS_EVENTHANDLERREGISTRY_H

#include <Karvel/TargetAdapter.h>

namespace Karvel {
namespace Events {

/// Finds the broker through a communicator of its own unless it is known.
/// 0, or -1 when an exception ended the lookup.
int LookupEventBroker();

/// After the lookup: the receiver for `adapter`, created on first request,
/// stored through `handlerOut`; nothing is stored without a broker.
void HandOutEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut);

/// Silences and forgets the receiver of `adapter`, if it has one.
void WithdrawEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter);

} // namespace Events
} // namespace Karvel

#endif // KARVEL_EVENTS_EVENTHANDLERREGISTRY_H
