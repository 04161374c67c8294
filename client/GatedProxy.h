// SPDX-License-Identifier: MIT
// The gate every remote call of the client role passes: once the client
// state is stopped at exit, no call enters Ice any more, and the stop waits,
// for a bounded time, for the calls already inside to leave, so that no
// thread is still in Ice while the exit handlers free Ice's and the
// library's static objects.
#ifndef KARVEL_CLIENT_GATEDPROXY_H
#define KARVEL_CLIENT_GATEDPROXY_H

#include "common/CallGate.h"

#include <Ice/Ice.h>

#include <memory>
#include <utility>

namespace Karvel {
namespace Client {

/// Holds the gate for one remote call, from `->` to the end of the full
/// expression that makes the call.
template <class Prx> class GatedCall {
public:
  GatedCall(Prx *proxy, CallGate *gate) : proxy(proxy), entry(gate) {}
  GatedCall(const GatedCall &) = delete;
  GatedCall &operator=(const GatedCall &) = delete;

  /// Throws as a call on a destroyed communicator would, without entering
  /// Ice, once the gate is closed.
  Prx *operator->() const {
    if (!entry.Entered())
      throw Ice::CommunicatorDestroyedException(__FILE__, __LINE__);
    return proxy;
  }

private:
  Prx *proxy;
  GateEntry entry;
};

/// A proxy whose every call passes `gate`: `gated->Operation(...)`. Without
/// a gate the calls go straight through.
template <class Prx> class GatedProxy {
public:
  GatedProxy(std::shared_ptr<Prx> proxy,
             std::shared_ptr<CallGate> gate = nullptr)
      : proxy(std::move(proxy)), gate(std::move(gate)) {}
  GatedCall<Prx> operator->() const {
    return GatedCall<Prx>(proxy.get(), gate.get());
  }
  explicit operator bool() const { return proxy != nullptr; }

private:
  std::shared_ptr<Prx> proxy;
  // Shared with the client state: a client freed after the state still
  // finds its gate.
  std::shared_ptr<CallGate> gate;
};

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_GATEDPROXY_H
