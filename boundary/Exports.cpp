// SPDX-License-Identifier: MIT
// The five exports of the library's boundary. Each runs its top-level flow
// on the process state and hands each role its own part; the work lives in
// server/, client/ and events/. Every body runs inside one guard: nothing
// thrown, by the library or by the host code it calls, leaves an export.
// Once the state is stopped at exit, each answers as it does when it has
// nothing to act on.
#include <Karvel/Karvel.h>

#include "boundary/ProcessState.h"
#include "client/Connection.h"
#include "events/EventHandlerRegistry.h"
#include "log/LogCall.h"
#include "log/TraceLogSetup.h"
#include "server/Service.h"

#include <atomic>
#include <exception>
#include <string>

using Karvel::ProcessRuntime;
using Karvel::ProcessState;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

namespace {

void LogEscaped(const char *role, const char *exportName, const char *what) {
  try {
    Karvel::Log::Line(Karvel::Log::FromLevel1, Karvel::Log::MarkError,
                      "%s%s failed: %s", role, exportName, what);
  } catch (...) {
    // Not even the line could be written.
  }
}

// The exports in progress on every thread. An export that a host call makes
// from inside another export on the same thread is nested in it, not beside
// it; only exports of two threads at once break the host's rule.
std::atomic<int> exportsInProgress{0};
std::atomic<const char *> lastExportEntered{nullptr};
std::atomic<bool> overlapReported{false};
thread_local int exportsOfThisThread = 0;

/// One export's turn: notes, once per process, an export that began while
/// another thread was inside one. The line is written as the export ends,
/// once its own trace-log set-up has run.
class ExportTurn {
public:
  ExportTurn(const char *role, const char *exportName)
      : role(role), exportName(exportName) {
    if (exportsOfThisThread++ > 0)
      return;
    const bool others = exportsInProgress.fetch_add(1) > 0;
    const char *previous = lastExportEntered.exchange(exportName);
    if (others)
      other = previous ? previous : "another export";
  }
  ~ExportTurn() {
    if (--exportsOfThisThread == 0)
      exportsInProgress.fetch_sub(1);
    if (other && !overlapReported.exchange(true))
      LogOverlap();
  }
  ExportTurn(const ExportTurn &) = delete;
  ExportTurn &operator=(const ExportTurn &) = delete;

private:
  void LogOverlap() const noexcept {
    try {
      Karvel::Log::Line(Karvel::Log::FromLevel1, Karvel::Log::MarkError,
                        "%s%s ran while another thread was inside %s: the "
                        "exports share state without a lock, so a host must "
                        "call them one at a time",
                        role, exportName, other);
    } catch (...) {
      // Not even the line could be written.
    }
  }

  const char *role;
  const char *exportName;
  const char *other = nullptr;
};

/// Whether an export opens (or reuses) the day's trace log before its body:
/// those that publish, hand out receivers or connect do, at every call.
enum class LogSetUp { No, First };

/// Runs `body` with the process state, or answers `stopped` without it once
/// the state is stopped. An exception of any type gives `failure` and one
/// log line.
template <class Body>
int Guarded(const char *role, const char *exportName, int failure, int stopped,
            LogSetUp logSetUp, Body &&body) noexcept {
  try {
    const ExportTurn turn(role, exportName);
    ProcessRuntime::Export scope;
    if (!scope.State())
      return stopped;
    if (logSetUp == LogSetUp::First) {
      std::string logFileName;
      Karvel::RunTraceLogSetup(logFileName);
    }
    return body(*scope.State());
  } catch (const std::exception &ex) {
    LogEscaped(role, exportName, ex.what());
  } catch (...) {
    LogEscaped(role, exportName, "unknown exception");
  }
  return failure;
}

constexpr const char *client = Karvel::ClientLinePrefix;
constexpr const char *server = Karvel::ServerLinePrefix;

} // namespace

extern "C" {

KARVEL_API int NewTargetAdapter(const char *cpuLabel,
                                TargetAdapter **adapterOut) {
  if (adapterOut)
    *adapterOut = nullptr;
  // With no state, as when no CPU is available: no adapter.
  return Guarded(client, "NewTargetAdapter", -1, 0, LogSetUp::First,
                 [&](ProcessState &state) {
                   state.clientMode = true;
                   const int connected = Karvel::Client::Connect(state.client);
                   if (connected < 0)
                     return connected;
                   return Karvel::Client::CreateAdapter(state.client, cpuLabel,
                                                        adapterOut);
                 });
}

KARVEL_API void FreeTargetAdapter(TargetAdapter *adapter) {
  if (!adapter)
    return;
  try {
    const ExportTurn turn(client, "FreeTargetAdapter");
    delete adapter;
  } catch (...) {
    // Nothing may reach the caller from a destruction.
  }
}

KARVEL_API int SrvAddTargetAdapter(int cpuId, TargetAdapter *adapter) {
  return Guarded(server, "SrvAddTargetAdapter", -1, -1, LogSetUp::First,
                 [&](ProcessState &state) {
                   if (state.clientMode)
                     return 0;
                   return Karvel::Server::PublishAdapter(state.server, cpuId,
                                                         adapter);
                 });
}

KARVEL_API int SrvRemoveTargetAdapter(TargetAdapter *adapter) {
  return Guarded(server, "SrvRemoveTargetAdapter", -1, -1, LogSetUp::No,
                 [&](ProcessState &state) {
                   // Events first: a synchronous event that the adapter's
                   // call in progress still waits for ends, so that the
                   // withdrawal's wait for that call can.
                   Karvel::Events::WithdrawEventHandler(state.events, adapter);
                   return Karvel::Server::WithdrawAdapter(state.server,
                                                          adapter);
                 });
}

KARVEL_API int SrvGetRemoteEventHandler(TargetAdapter *adapter,
                                        TargetAdapterEvent **handlerOut) {
  // As when no broker is reachable: the caller's pointer stays as it was.
  return Guarded(server, "SrvGetRemoteEventHandler", 0, 0, LogSetUp::First,
                 [&](ProcessState &state) {
                   Karvel::Events::LookupEventBroker(state.events);
                   Karvel::Events::HandOutEventHandler(state.events, adapter,
                                                       handlerOut);
                   return 0;
                 });
}
}
