// SPDX-License-Identifier: MIT
// The five entry points of libKarvel (Karvel.dll on Windows).
#ifndef KARVEL_KARVEL_H
#define KARVEL_KARVEL_H

#include <Karvel/TargetAdapter.h>

#if defined(_WIN32)
#if defined(KARVEL_BUILDING_LIBRARY)
#define KARVEL_API __declspec(dllexport)
#else
#define KARVEL_API __declspec(dllimport)
#endif
#else
#define KARVEL_API __attribute__((visibility("default")))
#endif

// No exception of any type leaves an export: one thrown inside, by the
// library or by host code it calls (a GetCpuInfo, a GetType, a GetLabel),
// gives that export's failure value and one error line in the trace log.
//
// Where host calls come from, and which may overlap:
//  - Served calls: every TargetAdapter and CpuInfo call that a trace tool's
//    request, a lookup by label or a listing of the CPUs makes runs on a
//    dispatch thread of the library's Ice server. Calls into one host
//    adapter never overlap one another, even when it is published under
//    several cpu ids: the library holds that adapter's lock around each.
//    Calls into different adapters may run at the same time.
//  - CpuInfo::GetProcessorType, which sizes each memory transfer, is asked
//    on that dispatch thread before the lock is taken: it may overlap any
//    call into the same adapter, so it must be safe at any time (returning
//    a constant is).
//  - SrvAddTargetAdapter calls the adapter's GetCpuInfo, and its GetType
//    when the trace log is on, on the exporting thread without the lock.
//    It then learns the CPU's description (CpuInfo::GetProcessorID,
//    GetSiliconRevision, IsSimulator, CpuInfo::GetLabel) on the exporting
//    thread too, but only when the adapter is free, under its lock, so these
//    never overlap a served call. SrvGetRemoteEventHandler calls GetCpuInfo
//    and CpuInfo::GetLabel on the exporting thread without the lock, the
//    first time it is asked for that adapter. The calls without the lock
//    may overlap served calls of an adapter that is already published.
//  - SrvRemoveTargetAdapter and FreeTargetAdapter call no host code.
//
// Re-entry: a host call must not wait, on any thread, for an Ice call to its
// own CPU (a TargetPause that waits for another thread of the debugger that
// reads the same CPU through a trace tool, say). That call waits for the
// host adapter the first one holds, and neither ever ends. A call that has
// waited for its host adapter for more than 5 s writes one W line in the
// trace log naming its operation.
//
// One export at a time: the exports share the library's state without a
// lock, so a host calls them from one thread at a time. An export made from
// inside a host call that an export runs on the same thread is nested in
// it, not beside it. The first time two threads are inside exports at once,
// the library writes one E line naming both.
//
// Once the library's state is stopped at exit (an export called from an
// atexit handler, a global object's destructor or another thread while the
// process exits), each export returns as it does with nothing to act on:
// -1, or 0 with no adapter or receiver handed out. The stop is bounded: a
// host call that never returns does not hold the exit (see
// docs/exit-and-unload.md).
extern "C" {

/// Client role. Connects to the debugger's factory (once per process) and asks
/// it for the CPU labelled `cpuLabel` (null means the empty label). Returns 0
/// with the new adapter, or with null when none is available, in
/// `*adapterOut`; a negative value when the connection or lookup failed.
KARVEL_API int NewTargetAdapter(const char *cpuLabel,
                                Orvo::Mek::Wexen::TargetAdapter **adapterOut);

/// Client role. Destroys an adapter from NewTargetAdapter; null is ignored.
KARVEL_API void FreeTargetAdapter(Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Server role. Publishes a host adapter (not owned) under `cpuId`, starting
/// the service on first use. 0 on success or in client mode, -1 on failure.
KARVEL_API int SrvAddTargetAdapter(int cpuId,
                                   Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Server role. Withdraws a published host adapter under every cpu id it was
/// published with, including entries a later publish replaced; once this
/// returns the library makes no further call into it. 0 when a published
/// entry was withdrawn, -1 otherwise.
///
/// It waits for the adapter's calls in progress on other threads. Called
/// from inside one of the adapter's own calls (a TargetPause that finds the
/// target gone, say), it does not wait for that call, which finishes
/// normally. A deadlock the host builds itself stays the host's: a host call
/// that waits for another thread which is withdrawing the same adapter never
/// lets that withdrawal return.
KARVEL_API int SrvRemoveTargetAdapter(Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Server role. Stores an event receiver for `adapter` through `handlerOut`
/// when the trace tool's broker is reachable; leaves it untouched otherwise.
/// Always returns 0.
KARVEL_API int
SrvGetRemoteEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut);
}

#endif // KARVEL_KARVEL_H
