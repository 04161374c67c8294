#include "client/CallGate.h"

#include <atomic>
#include <thread>

namespace Karvel {
namespace Client {
namespace {

// Trivially destructible, so the gate still works while, and after, the
// exit handlers run.
std::atomic<int> callsInside{0};
std::atomic<bool> closed{false};
thread_local int callsOfThisThread = 0;

} // namespace

bool EnterCall() {
  // Counted before the check: a teardown that closes the gate now either
  // sees this call or is seen by it.
  ++callsInside;
  if (closed.load()) {
    --callsInside;
    return false;
  }
  ++callsOfThisThread;
  return true;
}

void LeaveCall() {
  --callsOfThisThread;
  --callsInside;
}

void CloseCallGate() { closed.store(true); }

void WaitForCallsToLeave() {
  // Only at exit, once the communicator is destroyed: every call inside then
  // fails at once, so this wait is short.
  while (callsInside.load() > callsOfThisThread)
    std::this_thread::yield();
}

} // namespace Client
} // namespace Karvel
