// SPDX-License-Identifier: MIT
// The one way the library calls into its host: every host method and host
// callback the library's own code invokes goes through CallHost, so that a
// host built with Visual Studio that throws fails that call, as any host
// exception does, instead of ending the process.
#ifndef KARVEL_COMMON_HOSTCALL_H
#define KARVEL_COMMON_HOSTCALL_H

#include "common/Platform.h"

#include <stdexcept>
#include <type_traits>

namespace Karvel {

/// What a host call that a Visual C++ exception ended throws.
class HostFault : public std::runtime_error {
public:
  HostFault() : std::runtime_error("the host threw a Visual C++ exception") {}
};

/// Runs `call()`, which calls the host, inside Platform::RunShielded and
/// gives what it returns. A Visual C++ exception from the host ends it with
/// HostFault; other exceptions pass through unchanged. `call` must hold no
/// object with a destructor while the host runs (Platform::RunShielded):
/// let it make the host call and store plain values only.
template <class Call> auto CallHost(Call &&call) -> decltype(call()) {
  using Body = std::remove_reference_t<Call>;
  using Result = decltype(call());
  if constexpr (std::is_void_v<Result>) {
    if (!Platform::RunShielded(
            [](void *context) { (*static_cast<Body *>(context))(); }, &call))
      throw HostFault();
  } else {
    struct Frame {
      Body &call;
      Result result;
    } frame{call, Result()};
    if (!Platform::RunShielded(
            [](void *context) {
              Frame &frame = *static_cast<Frame *>(context);
              frame.result = frame.call();
            },
            &frame))
      throw HostFault();
    return frame.result;
  }
}

} // namespace Karvel

#endif // KARVEL_COMMON_HOSTCALL_H
