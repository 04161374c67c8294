// The gate every remote call of the client role passes: once the client
// state is torn down at exit, no call enters Ice any more, and the teardown
// waits for the calls already inside to leave, so that no thread is still in
// Ice while the exit handlers free Ice's and the library's static objects.
#ifndef KARVEL_CLIENT_CALLGATE_H
#define KARVEL_CLIENT_CALLGATE_H

#include <Ice/Ice.h>

#include <memory>
#include <utility>

namespace Karvel {
namespace Client {

/// True when the call may go ahead, counted until its Leave.
bool EnterCall();
void LeaveCall();
/// Lets no further call in. Calls inside are not waited for yet.
void CloseCallGate();
/// After CloseCallGate: returns once no thread but this one is inside a call.
void WaitForCallsToLeave();

/// Holds the gate for one remote call, from `->` to the end of the full
/// expression that makes the call.
template <class Prx> class GatedCall {
public:
  explicit GatedCall(Prx *proxy) : proxy(proxy), entered(EnterCall()) {}
  ~GatedCall() {
    if (entered)
      LeaveCall();
  }
  GatedCall(const GatedCall &) = delete;
  GatedCall &operator=(const GatedCall &) = delete;

  /// Throws as a call on a destroyed communicator would, without entering
  /// Ice, once the gate is closed.
  Prx *operator->() const {
    if (!entered)
      throw Ice::CommunicatorDestroyedException(__FILE__, __LINE__);
    return proxy;
  }

private:
  Prx *proxy;
  bool entered;
};

/// A proxy whose every call passes the gate: `gated->Operation(...)`.
template <class Prx> class GatedProxy {
public:
  GatedProxy(std::shared_ptr<Prx> proxy) : proxy(std::move(proxy)) {}
  GatedCall<Prx> operator->() const { return GatedCall<Prx>(proxy.get()); }
  explicit operator bool() const { return proxy != nullptr; }

private:
  std::shared_ptr<Prx> proxy;
};

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_CALLGATE_H
