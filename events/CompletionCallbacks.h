// SPDX-License-Identifier: MIT
// Completion of the asynchronous broker calls. Forwarding is fire-and-forget:
// the outcome of each request, answer or failure, is discarded; all that its
// completion does is give back the request's place in the pending bound.
#ifndef KARVEL_EVENTS_COMPLETIONCALLBACKS_H
#define KARVEL_EVENTS_COMPLETIONCALLBACKS_H

#include "events/PendingEvents.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// Sends one request of `bytes` (PendingEvents::EventBytes) through
/// `invoke(response, exception, sent)`, Ice's asynchronous form of the
/// operation. The request holds a place of `pending` until its outcome
/// arrives, and counts as unsent until Ice reports it sent; without a free
/// place nothing is sent and the result is false.
template <class Invoke>
bool SendWithCompletion(
    const std::shared_ptr<Karvel::Events::PendingEvents> &pending,
    std::size_t bytes, Invoke invoke) {
  if (!pending->TryAcquire(bytes))
    return false;
  // Whichever comes first, the report that Ice sent it or its outcome.
  auto unsent = std::make_shared<std::atomic<bool>>(true);
  auto sent = [pending, unsent](bool) {
    if (unsent->exchange(false))
      pending->MarkSent();
  };
  try {
    invoke(
        [pending, bytes, sent] {
          sent(false);
          pending->Release(bytes);
        },
        [pending, bytes, sent](std::exception_ptr) {
          sent(false);
          pending->Release(bytes);
        },
        sent);
  } catch (...) {
    // Thrown before Ice took the request: no outcome will come.
    sent(false);
    pending->Release(bytes);
    throw;
  }
  return true;
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_EVENTS_COMPLETIONCALLBACKS_H
