// SPDX-License-Identifier: MIT
#include "boundary/ProcessState.h"

#include "common/Platform.h"
#include "log/LogCall.h"
#include "log/TraceLog.h"
#include "bootstrap/Bootstrap.h"

#include <atomic>

namespace Karvel {
namespace {

// Trivially destructible, so it still reads true after every static object
// of the library is gone.
std::atomic<bool> stopped{false};

// A state left alive at exit stays reachable from here.
std::atomic<ProcessState *> leftRunning{nullptr};

ProcessRuntime *Runtime() {
  if (stopped.load())
    return nullptr;
  // Made at first use, so stopped before every static object of the
  // library that existed by then.
  static ProcessRuntime runtime;
  return &runtime;
}

// An export keeps the module loaded from its first call on, so the library
// is never unmapped under a thread it may still have inside.
ProcessRuntime *PinnedRuntime() {
  Platform::PinModule();
  return Runtime();
}

} // namespace

ProcessRuntime::ProcessRuntime() {
  // What the stop still uses must outlive it, so it is made first: the logs
  // its roles write to, and Ice's own objects made on first use, which a
  // lookup on another thread or an Ice thread may use until the stop ends.
  Log::KeepLogsUntilExit();
  Bootstrap::KeepIceStaticsUntilExit();
}

ProcessRuntime::~ProcessRuntime() {
  stopped.store(true);
  exports.Close();
  if (Platform::TeardownAllowed() && Stop()) {
    delete state;
    return;
  }
  // A thread still inside may use the state; nothing of it is freed.
  leftRunning.store(state);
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
              "Karvel: exit goes on while calls are still running in the "
              "library");
  return ended;
}

ProcessState *ProcessRuntime::Peek() {
  ProcessRuntime *found = Runtime();
  return found ? found->state : nullptr;
}

ProcessRuntime::Export::Export() : Export(PinnedRuntime()) {}

ProcessRuntime::Export::Export(ProcessRuntime *runtime)
    : entry(runtime ? &runtime->exports : nullptr),
      state(runtime && entry.Entered() ? runtime->state : nullptr) {}

} // namespace Karvel
