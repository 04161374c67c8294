#include "events/EventHandlerRegistry.h"

#include "events/RemoteTargetAdapterEvent.h"
#include "log/LogCall.h"
#include "slice/Bootstrap.h"

#include <Karvel/Names.h>

namespace Karvel {
namespace Events {

using Orvo::Mek::Trace::TargetEventBrokerPrx;
using Orvo::Mek::Wexen::RemoteTargetAdapterEvent;

int LookupEventBroker(EventsState &state) {
  if (state.broker)
    return 0;
  Bootstrap::KeyedObject<TargetEventBrokerPrx> found;
  try {
    found = Bootstrap::LookUpKeyed<TargetEventBrokerPrx>(Names::BrokerProxyKey);
  } catch (...) {
    return -1;
  }
  if (!found.configured)
    Log::Line(Log::FromLevel1, Log::MarkMessage,
              "Karvel Server: Unable to lookup TargetEventBroker Proxy; "
              "Check your trace_client_config.txt file.\n");
  // Only a found broker keeps its communicator: its threads deliver the
  // outcomes of the asynchronous events.
  if (found.proxy) {
    state.communicator = std::move(found.holder);
    state.broker = std::move(found.proxy);
    state.pending = PendingEvents::Configured(*state.broker);
  }
  return 0;
}

void HandOutEventHandler(EventsState &state,
                         Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut) {
  if (!state.broker || !handlerOut)
    return;
  auto found = state.receivers.find(adapter);
  if (found != state.receivers.end()) {
    *handlerOut = found->second;
    return;
  }
  auto *handler =
      new RemoteTargetAdapterEvent(adapter, state.broker, state.pending);
  *handlerOut = handler;
  state.receivers[adapter] = handler;
}

void WithdrawEventHandler(EventsState &state,
                          Orvo::Mek::Wexen::TargetAdapter *adapter) {
  auto found = state.receivers.find(adapter);
  if (found == state.receivers.end())
    return;
  found->second->MarkRemoved();
  state.receivers.erase(found);
}

} // namespace Events
} // namespace Karvel
