// SPDX-License-Identifier: MIT
// Client role: the one-time lookup of the debugger's factory and the creation
// of a TargetAdapterClient behind NewTargetAdapter.
#ifndef KARVEL_CLIENT_CONNECTION_H
#define KARVEL_CLIENT_CONNECTION_H

#include "client/ClientState.h"

#include <Karvel/TargetAdapter.h>

namespace Karvel {
namespace Client {

/// Runs the trace-log set-up, then looks the factory up unless it is known.
/// 0, or -1 when an exception ended the lookup.
int Connect(ClientState &state);

/// Asks the factory for the CPU labelled `cpuLabel` (null: empty label) and
/// stores a new client or null through `adapterOut`. 0, or -1 when a remote
/// call failed.
int CreateAdapter(ClientState &state, const char *cpuLabel,
                  Orvo::Mek::Wexen::TargetAdapter **adapterOut);

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_CONNECTION_H
