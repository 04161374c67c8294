// Server role: the one-time start of the Ice service, and publishing and
// withdrawing host adapters behind SrvAddTargetAdapter and
// SrvRemoveTargetAdapter.
#ifndef KARVEL_SERVER_SERVICE_H
#define KARVEL_SERVER_SERVICE_H

#include <Karvel/TargetAdapter.h>

namespace Karvel {
namespace Server {

/// Creates the service communicator, the object adapter
/// "TargetAdapterFactory" and the factory servant. 0, or -1 on failure.
int StartService();

/// Serves `adapter` under a fresh identity and registers it under `cpuId`.
int PublishAdapter(int cpuId, Orvo::Mek::Wexen::TargetAdapter *adapter);

/// Unregisters the first channel wrapping `adapter` and retires it; once this
/// returns no call reaches that channel's host adapter.
int WithdrawAdapter(Orvo::Mek::Wexen::TargetAdapter *adapter);

} // namespace Server
} // namespace Karvel

#endif // KARVEL_SERVER_SERVICE_H
