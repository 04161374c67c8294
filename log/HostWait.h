// SPDX-License-Identifier: MIT
// The warning for a call that has waited long for its host adapter: one
// host call still holds the adapter, often because it waits, on some thread,
// for an Ice call to its own CPU, which can then never be served.
#ifndef KARVEL_LOG_HOSTWAIT_H
#define KARVEL_LOG_HOSTWAIT_H

#include <chrono>
#include <string>

namespace Karvel {
namespace Log {

/// How long a call may wait for its host adapter before the log says so.
constexpr std::chrono::seconds HostWaitWarning{5};

/// Writes the one W line for a call of `operation` to the CPU labelled
/// `label` (empty when none is known yet) that has waited `waited` for its
/// host adapter. Call it once per waiting call, whenever the wait is seen
/// to have passed HostWaitWarning.
void WarnHostWait(const char *operation, const std::string &label,
                  std::chrono::steady_clock::duration waited);

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_HOSTWAIT_H
