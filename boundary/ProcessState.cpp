// SPDX-License-Identifier: MIT
#include "boundary/ProcessState.h"

#include "bootstrap/Bootstrap.h"
#include "common/Platform.h"
#include "log/LogCall.h"
#include "log/TraceLog.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Karvel {
namespace {

// Trivially destructible, so it still reads true after every static object
// of the library is gone.
std::atomic<bool> stopped{false};

// A state left alive at exit stays reachable from here.
std::atomic<ProcessState *> leftRunning{nullptr};

// Exports between their first check of `stopped` and their entry into the
// gate: the runtime may be in the making there, and registers its stop only
// once made.
std::atomic<int> entering{0};

// What the stop still uses must outlive it: the logs its roles write to,
// and the objects Ice makes on first use that its threads, or an export the
// stop waits for, use until the stop ends. Made at load, before anything
// below: an exit that begins while the first export is still making the
// runtime or the service would otherwise destroy those made after the stop
// registered before it stops anything. The logs and most of Ice's objects
// start nothing; the one an object adapter's creation makes takes a
// communicator, whose threads end before this returns, where a load may
// start threads.
struct KeptForTheStop {
  KeptForTheStop() {
    Log::KeepLogsUntilExit();
    Bootstrap::KeepIceStaticsUntilExit();
    if (Platform::LoadMayStartThreads())
      Bootstrap::KeepAdapterStaticsUntilExit();
  }
} keptForTheStop;

// Made at load, so destroyed at exit (or at an unload before any export)
// after every object the library or Ice made on first use, and before Ice's
// own static objects. From then on an export fails at once; one still
// making the runtime is waited for, bounded, so that it does not find Ice
// gone. A runtime it made registers its stop during the exit, which runs it
// next, still before Ice's static objects go.
// Waits, bounded, until no export is between its check of `stopped` and the
// runtime's gate. Called once `stopped` is set: exports that begin later see
// it and touch nothing.
void WaitForEnteringExports() {
  const auto deadline =
      std::chrono::steady_clock::now() + ProcessRuntime::StopLimit;
  while (entering.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
}

struct ExitMark {
  ~ExitMark() {
    stopped.store(true);
    if (!Platform::TeardownAllowed())
      return;
    WaitForEnteringExports();
  }
} exitMark;

// Made at first use, so stopped before every static object of the library
// that existed by then. At process termination on Windows every other
// thread is gone, perhaps killed while it held one of the runtime's locks or
// one of the thread library's own: the runtime is then left untouched, not
// even destroyed, since its members' destructors take such locks.
struct RuntimeOwner {
  ProcessRuntime *const runtime = new ProcessRuntime;
  ~RuntimeOwner() {
    if (Platform::TeardownAllowed()) {
      // An export that passed its check of `stopped` may still be on its
      // way to the runtime's gate: it must find the runtime there, not
      // freed memory. Those that begin from now on find `stopped` set.
      stopped.store(true);
      WaitForEnteringExports();
      delete runtime;
      return;
    }
    stopped.store(true);
    Log::KeepLogsOpenAtExit();
  }
};

ProcessRuntime *Runtime() {
  if (stopped.load())
    return nullptr;
  static RuntimeOwner owner;
  return owner.runtime;
}

// Counts one export from before its check of `stopped` until it has passed
// the gate, or not. An export keeps the module loaded from its first call
// on, so the library is never unmapped under a thread it may still have
// inside.
struct Entering {
  Entering() { ++entering; }
  ~Entering() { --entering; }
  Entering(const Entering &) = delete;
  Entering &operator=(const Entering &) = delete;

  ProcessRuntime *PinnedRuntime() const {
    // Checked before the pin: an export that begins once the exit has gone
    // past the mark above may find the loader finishing the library, and
    // the pin's dlopen of it would then run its static constructors again,
    // on an Ice already gone.
    if (stopped.load())
      return nullptr;
    Platform::PinModule();
    return Runtime();
  }
};

} // namespace

// The stop registers as soon as this returns, before any export makes a
// property set or a communicator: an exit from then on stops the roles while
// Ice is whole.
ProcessRuntime::ProcessRuntime() = default;

ProcessRuntime::~ProcessRuntime() {
  // While the stop runs, the closed gate refuses every export; once this
  // object is gone, the flag does.
  exports.Close();
  const bool ended = Stop();
  stopped.store(true);
  if (ended) {
    delete state;
    return;
  }
  // A thread still inside may use the state, and write to the logs when it
  // returns: nothing of either is freed.
  leftRunning.store(state);
  Log::KeepLogsOpenAtExit();
}

bool ProcessRuntime::Stop() {
  const auto start = std::chrono::steady_clock::now();
  const auto grace = start + StopGrace;
  const auto deadline = start + StopLimit;
  bool ended = state->events.Stop(grace, deadline);
  ended = state->client.Stop(grace, deadline) && ended;
  ended = state->server.Stop(grace, deadline) && ended;
  ended = exports.WaitUntilEmpty(deadline) && ended;
  if (!ended)
    Log::Line(Log::FromLevel1, Log::MarkWarning,
              "%sexit goes on while calls are still running in the library",
              state->clientMode ? ClientLinePrefix : ServerLinePrefix);
  return ended;
}

ProcessState *ProcessRuntime::Peek() {
  ProcessRuntime *found = Runtime();
  return found && !found->exports.IsClosed() ? found->state : nullptr;
}

// The counted span ends with this full expression: once the gate is passed.
ProcessRuntime::Export::Export() : Export(Entering().PinnedRuntime()) {}

ProcessRuntime::Export::Export(ProcessRuntime *runtime)
    : entry(runtime ? &runtime->exports : nullptr),
      state(runtime && entry.Entered() ? runtime->state : nullptr) {}

} // namespace Karvel
