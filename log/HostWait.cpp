// SPDX-License-Identifier: MIT
#include "log/HostWait.h"

#include "log/LogCall.h"

namespace Karvel {
namespace Log {

void WarnHostWait(const char *operation, const std::string &label,
                  std::chrono::steady_clock::duration waited) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  Line(FromLevel1, MarkWarning,
       "Karvel Server: %s on %s has waited %lld s for its host adapter, "
       "which another call still holds; a host call that waits for an Ice "
       "call to its own CPU never returns",
       operation ? operation : "a call",
       label.empty() ? "a CPU without a label yet" : label.c_str(), seconds);
}

} // namespace Log
} // namespace Karvel
