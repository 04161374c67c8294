// SPDX-License-Identifier: MIT
// The exit teardown of one role's communicators: each is destroyed on a
// thread of its own, forced after a grace time and left behind after a
// limit, so that a host call that never returns cannot hold the exit.
#ifndef KARVEL_BOOTSTRAP_COMMUNICATORSET_H
#define KARVEL_BOOTSTRAP_COMMUNICATORSET_H

#include <Ice/Ice.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Karvel {
namespace Bootstrap {

/// The communicators of one role, stopped together when the process exits
/// or the library unloads. It holds them weakly: the role's holders own
/// them, and one a failed lookup let go is simply gone.
class CommunicatorSet {
public:
  using Deadline = std::chrono::steady_clock::time_point;
  /// Run when a communicator has not stopped by the grace time: it ends
  /// what keeps the destruction waiting (a write to a stopped peer, say).
  using Force = std::function<void()>;

  CommunicatorSet() = default;
  CommunicatorSet(const CommunicatorSet &) = delete;
  CommunicatorSet &operator=(const CommunicatorSet &) = delete;

  /// Keeps `communicator` for Stop. False once Stop has begun: the caller
  /// must then let it go unused.
  bool Adopt(const std::shared_ptr<Ice::Communicator> &communicator);
  /// The force for an adopted communicator.
  void SetForce(const std::shared_ptr<Ice::Communicator> &communicator,
                Force force);

  /// Refuses further adoptions and destroys every communicator still alive,
  /// each on a thread of its own so that none waits for another. Runs the
  /// force of each not destroyed by `grace`. True when all were destroyed by
  /// `deadline`; otherwise the rest are left to finish, or not, on their own.
  bool Stop(Deadline grace, Deadline deadline);

private:
  struct Entry {
    std::weak_ptr<Ice::Communicator> communicator;
    Force force;
  };

  std::mutex mutex;
  bool stopping = false;
  std::vector<Entry> entries;
};

/// Adopts `holder`'s communicator into `set`; throws Ice's
/// CommunicatorDestroyedException (the holder then destroys it) when the set
/// is already stopping.
void AdoptOrThrow(CommunicatorSet &set, const Ice::CommunicatorHolder &holder);

} // namespace Bootstrap
} // namespace Karvel

#endif // KARVEL_BOOTSTRAP_COMMUNICATORSET_H
