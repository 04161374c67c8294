#include "events/EventHandlerRegistry.h"

#include "boundary/ProcessState.h"
#include "events/RemoteTargetAdapterEvent.h"
#include "log/LogCall.h"
#include "slice/Bootstrap.h"

namespace Karvel {
namespace Events {

using Orvo::Mek::Trace::TargetEventBrokerPrx;
using Orvo::Mek::Wexen::RemoteTargetAdapterEvent;

int LookupEventBroker() {
  ProcessState &state = State();
  if (state.brokerProxy)
    return 0;
  Bootstrap::KeyedLookup lookup;
  try {
    Bootstrap::BeginKeyedLookup("TargetEventBroker", lookup);
    if (lookup.proxyText.empty())
      Log::Line(0, Log::MarkMessage,
                "Karvel Server: Unable to lookup TargetEventBroker Proxy; "
                "Check your trace_client_config.txt file.\n");
    else
      state.brokerProxy =
          Bootstrap::CheckedKeyedProxy<TargetEventBrokerPrx>(lookup);
  } catch (...) {
    Bootstrap::DiscardCommunicator(lookup.communicator);
    return -1;
  }
  // Only a found broker keeps its communicator: its threads deliver the
  // outcomes of the asynchronous events.
  if (state.brokerProxy)
    state.lookupCommunicators.push_back(lookup.communicator);
  else
    Bootstrap::DiscardCommunicator(lookup.communicator);
  return 0;
}

void HandOutEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut) {
  ProcessState &state = State();
  if (!state.brokerProxy || !handlerOut)
    return;
  auto found = state.eventHandlers.find(adapter);
  if (found != state.eventHandlers.end()) {
    *handlerOut = found->second;
    return;
  }
  auto *handler = new RemoteTargetAdapterEvent(adapter, state.brokerProxy);
  *handlerOut = handler;
  state.eventHandlers[adapter] = handler;
}

void WithdrawEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter) {
  ProcessState &state = State();
  auto found = state.eventHandlers.find(adapter);
  if (found == state.eventHandlers.end())
    return;
  found->second->MarkRemoved();
  state.eventHandlers.erase(found);
}

} // namespace Events
} // namespace Karvel
