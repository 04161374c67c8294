// Completion handlers of the asynchronous broker calls. Forwarding is
// fire-and-forget: each handler serves one request and discards its outcome.
#ifndef KARVEL_EVENTS_COMPLETIONCALLBACKS_H
#define KARVEL_EVENTS_COMPLETIONCALLBACKS_H

#include "events/PendingEvents.h"

#include <exception>
#include <functional>
#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// What the eight handlers share: empty success and failure paths.
class BrokerCompletion {
public:
  virtual ~BrokerCompletion() = default;
  virtual void ice_exception(std::exception_ptr) {}
  virtual void ice_response() {}
};

class AMI_TargetEventBroker_OnPreConnectI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnConnectI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnPreDisconnectI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnDisconnectI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnTargetHaltI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnBreakpointHitI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnChangedPCI final : public BrokerCompletion {};
class AMI_TargetEventBroker_OnFileDownloadCompleteI final
    : public BrokerCompletion {};

/// Sends one request through `invoke(response, exception)` with a new handler
/// of type `Handler`, which the Ice runtime keeps until the outcome arrives.
/// The request holds a place of `pending` until then; without a free place
/// nothing is sent and the result is false.
template <class Handler, class Invoke>
bool SendWithCompletion(
    const std::shared_ptr<Karvel::Events::PendingEvents> &pending,
    Invoke invoke) {
  if (!pending->TryAcquire())
    return false;
  auto handler = std::make_shared<Handler>();
  try {
    invoke(
        [handler, pending] {
          handler->ice_response();
          pending->Release();
        },
        [handler, pending](std::exception_ptr ex) {
          handler->ice_exception(ex);
          pending->Release();
        });
  } catch (...) {
    // Thrown before Ice took the request: no outcome will come.
    pending->Release();
    throw;
  }
  return true;
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_EVENTS_COMPLETIONCALLBACKS_H
