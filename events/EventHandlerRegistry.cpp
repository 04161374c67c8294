// SPDX-License-Identifier: MIT
#include "events/EventHandlerRegistry.h"

#include "events/RemoteTargetAdapterEvent.h"
#include "log/LogCall.h"
#include "bootstrap/Bootstrap.h"

#include <Karvel/Names.h>

namespace Karvel {
namespace Events {

using Orvo::Mek::Trace::TargetEventBrokerPrx;
using Orvo::Mek::Wexen::RemoteTargetAdapterEvent;

namespace {

// At exit, for a broker that takes nothing more: closing its connection at
// once fails every event still queued for it, so the communicator's
// destruction no longer waits for writes that never complete.
void DropWhatTheBrokerNeverTook(
    const std::shared_ptr<TargetEventBrokerPrx> &broker,
    const std::shared_ptr<PendingEvents> &pending) {
  // Those already in the socket may still reach a broker that resumes.
  const int dropped = pending ? pending->Unsent() : 0;
  try {
    if (auto connection = broker->ice_getCachedConnection())
      connection->close(Ice::ConnectionClose::Forcefully);
  } catch (...) {
    // Already closed: nothing is left to drop.
  }
  Log::Line(Log::FromLevel1, Log::MarkWarning,
            "Karvel Server: exit dropped %d events the event broker had not "
            "taken",
            dropped);
}

// Windows debuggers are built with Visual Studio: they get the receiver in
// MSVC's layout, unless the library is built for hosts built with mingw-w64
// (KARVEL_MINGW_HOSTS).
Orvo::Mek::Wexen::TargetAdapterEvent *
HandedOut(RemoteTargetAdapterEvent &receiver) {
#if defined(_WIN32) && !defined(KARVEL_MINGW_HOSTS)
  return reinterpret_cast<Orvo::Mek::Wexen::TargetAdapterEvent *>(
      &receiver.MsvcView());
#else
  return &receiver;
#endif
}

} // namespace

bool EventsState::Stop(std::chrono::steady_clock::time_point grace,
                       std::chrono::steady_clock::time_point deadline) {
  return communicators.Stop(grace, deadline);
}

int LookupEventBroker(EventsState &state) {
  if (state.broker)
    return 0;
  Bootstrap::KeyedObject<TargetEventBrokerPrx> found;
  try {
    found = Bootstrap::LookUpKeyed<TargetEventBrokerPrx>(Names::BrokerProxyKey,
                                                         state.communicators);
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
    state.communicators.SetForce(
        state.communicator.communicator(),
        [broker = state.broker, pending = state.pending] {
          DropWhatTheBrokerNeverTook(broker, pending);
        });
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
    *handlerOut = HandedOut(*found->second);
    return;
  }
  auto *handler =
      new RemoteTargetAdapterEvent(adapter, state.broker, state.pending);
  *handlerOut = HandedOut(*handler);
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
