// SPDX-License-Identifier: MIT
// Communicators and keyed proxies from "trace_client_config.txt", shared by
// the service start-up, the client connection and the broker lookup.
#ifndef KARVEL_SLICE_BOOTSTRAP_H
#define KARVEL_SLICE_BOOTSTRAP_H

#include <Karvel/Names.h>

#include <Ice/Ice.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Karvel {
namespace Bootstrap {

/// A property set holding the library's defaults, then the configuration
/// file from the current directory, which may override them. Throws the Ice
/// exception of the load when the file is missing or unreadable.
std::shared_ptr<Ice::Properties> LoadConfiguration();

/// Makes now the static objects that Ice and the generated code build on
/// first use: the type ids of the exceptions Ice threads raise and of the
/// library's interfaces, and what a communicator's first life makes inside
/// Ice. Static objects made after this call are destroyed before them at
/// exit, so a lookup or an Ice thread still at work while the library's
/// state is stopped finds them alive.
void KeepIceStaticsUntilExit();

/// A communicator initialised from `properties`, owned by the holder.
Ice::CommunicatorHolder
CreateCommunicator(const std::shared_ptr<Ice::Properties> &properties);

/// Two-way, no timeout, secure endpoints not required; in that order.
std::shared_ptr<Ice::ObjectPrx>
ConfigureProxy(const std::shared_ptr<Ice::ObjectPrx> &proxy);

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

/// A keyed object found through a communicator of its own: the holder owns
/// the communicator that the proxy's calls use.
template <class Prx> struct KeyedObject {
  Ice::CommunicatorHolder holder;
  /// False when the proxy key is absent or empty.
  bool configured = false;
  /// Null when not configured or when the object is of another type.
  std::shared_ptr<Prx> proxy;
};

/// Loads the configuration into a new communicator adopted by `set`, turns
/// the property `proxyKey` (Names::ProxyKey of the object's name) into a
/// configured proxy and checks its type with one ice_isA request. Throws
/// what Ice throws; the communicator then goes with the holder. A stop of
/// `set` meanwhile ends the lookup with Ice's CommunicatorDestroyedException.
template <class Prx>
KeyedObject<Prx> LookUpKeyed(const char *proxyKey, CommunicatorSet &set) {
  KeyedObject<Prx> found;
  found.holder = CreateCommunicator(LoadConfiguration());
  AdoptOrThrow(set, found.holder);
  const std::string key = proxyKey;
  found.configured = !found.holder->getProperties()->getProperty(key).empty();
  if (found.configured)
    found.proxy = Ice::checkedCast<Prx>(
        ConfigureProxy(found.holder->propertyToProxy(key)));
  return found;
}

} // namespace Bootstrap
} // namespace Karvel

#endif // KARVEL_SLICE_BOOTSTRAP_H
