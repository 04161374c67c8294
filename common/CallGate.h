// SPDX-License-Identifier: MIT
// A gate that counts the threads inside one kind of call, so that a teardown
// can refuse new calls and wait, for a bounded time, for those inside to
// leave. The exports pass one; the client role's remote calls pass another.
#ifndef KARVEL_COMMON_CALLGATE_H
#define KARVEL_COMMON_CALLGATE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Karvel {

class CallGate {
public:
  using Deadline = std::chrono::steady_clock::time_point;

  CallGate() = default;
  CallGate(const CallGate &) = delete;
  CallGate &operator=(const CallGate &) = delete;

  /// True when the call may go ahead; it is then counted until its Leave.
  /// False once the gate is closed.
  bool Enter();
  void Leave();

  /// Lets no further call in. Calls inside are not waited for.
  void Close();
  bool IsClosed() const;

  /// Returns true once no thread but the caller is inside a call, false when
  /// `deadline` passes first. The caller's own calls never count: a teardown
  /// that runs inside one of them cannot wait for it.
  bool WaitUntilEmpty(Deadline deadline);

private:
  int OthersInsideLocked() const;

  mutable std::mutex mutex;
  std::condition_variable left;
  bool closed = false;
  int inside = 0;
  std::map<std::thread::id, int> perThread;
};

/// Holds one entry of a gate for a scope; `Entered()` says whether it got in.
/// Without a gate there is nothing to pass, and the entry is always in.
class GateEntry {
public:
  explicit GateEntry(CallGate *gate)
      : gate(gate), entered(!gate || gate->Enter()) {}
  explicit GateEntry(CallGate &gate) : GateEntry(&gate) {}
  ~GateEntry() {
    if (gate && entered)
      gate->Leave();
  }
  GateEntry(const GateEntry &) = delete;
  GateEntry &operator=(const GateEntry &) = delete;

  bool Entered() const { return entered; }

private:
  CallGate *const gate;
  const bool entered;
};

} // namespace Karvel

#endif // KARVEL_COMMON_CALLGATE_H
