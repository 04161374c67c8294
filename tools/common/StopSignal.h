// SPDX-License-Identifier: MIT
// How a serving tool (karvel-sim, karvel-events, karvel-gdbserver) learns
// that it should stop: SIGINT, SIGTERM or SIGHUP, taken by Ice's
// CtrlCHandler on a thread of its own, and offered as a wait, a descriptor
// for poll() loops and a callback.
#ifndef KARVEL_TOOLS_COMMON_STOPSIGNAL_H
#define KARVEL_TOOLS_COMMON_STOPSIGNAL_H

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace KarvelTool {

/// The one stop-signal handler of a process. Make it in main() before any
/// other thread starts (the library's and Ice's included), so that every
/// thread inherits the blocked signals and only the handler sees them.
class StopSignal {
public:
  StopSignal();
  ~StopSignal();

  StopSignal(const StopSignal &) = delete;
  StopSignal &operator=(const StopSignal &) = delete;

  /// Blocks until a stop signal has come; at once if one came already.
  void Wait();

  /// Like Wait(), for at most `limit`; false when no signal came by then.
  bool WaitFor(std::chrono::milliseconds limit);

  /// How many stop signals have come so far (a second one may mean "now").
  int Count() const;

  /// A descriptor that turns readable once a stop signal has come and stays
  /// readable; for poll() loops. Not to be read or closed by the caller.
  int Descriptor() const { return pipe[0]; }

  /// Runs `action` on the handler's thread at each stop signal from now
  /// on, and once at once if a signal came already. Null: no action. The
  /// action must not block for long: further signals wait behind it.
  void OnStop(std::function<void()> action);

private:
  void Received();

  Ice::CtrlCHandler handler;
  mutable std::mutex lock;
  std::condition_variable signalled;
  std::function<void()> action;
  int count = 0;
  int pipe[2] = {-1, -1};
};

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_STOPSIGNAL_H
