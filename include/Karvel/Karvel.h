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

/// Server role. Withdraws a published host adapter; once this returns the
/// library makes no further call into it. 0 when withdrawn, -1 otherwise.
KARVEL_API int SrvRemoveTargetAdapter(Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Server role. Stores an event receiver for `adapter` through `handlerOut`
/// when the trace tool's broker is reachable; leaves it untouched otherwise.
/// Always returns 0.
KARVEL_API int
SrvGetRemoteEventHandler(Orvo::Mek::Wexen::TargetAdapter *adapter,
                         Orvo::Mek::Wexen::TargetAdapterEvent **handlerOut);
}

#endif // KARVEL_KARVEL_H
