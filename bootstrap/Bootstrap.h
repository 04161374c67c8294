// SPDX-License-Identifier: MIT
// The configuration, communicators and keyed proxies made from
// "trace_client_config.txt", shared by the service start-up, the client
// connection and the broker lookup.
#ifndef KARVEL_BOOTSTRAP_BOOTSTRAP_H
#define KARVEL_BOOTSTRAP_BOOTSTRAP_H

#include "bootstrap/CommunicatorSet.h"

#include <Karvel/Names.h>

#include <Ice/Ice.h>

#include <memory>
#include <string>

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
/// state is stopped finds them alive. Starts no thread and makes no
/// communicator.
void KeepIceStaticsUntilExit();

/// Makes now the one object Ice makes on first use inside an object
/// adapter's creation, and reads at every creation after: the list of the
/// adapter property names it knows. Only an adapter's creation makes it, so
/// this starts a communicator of its own (its threads too) and asks it for
/// an adapter that has no configuration: Ice makes the list, reads none of
/// it for an adapter without properties, and refuses the adapter. The
/// communicator is destroyed, and its threads joined, before this returns;
/// it reads no file and opens no socket. Never throws.
void KeepAdapterStaticsUntilExit();

/// A communicator initialised from `properties`, owned by the holder.
Ice::CommunicatorHolder
CreateCommunicator(const std::shared_ptr<Ice::Properties> &properties);

/// Two-way, no timeout, secure endpoints not required; in that order.
std::shared_ptr<Ice::ObjectPrx>
ConfigureProxy(const std::shared_ptr<Ice::ObjectPrx> &proxy);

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
/// the property `proxyKey` (one of the Names::...ProxyKey keys) into a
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

#endif // KARVEL_BOOTSTRAP_BOOTSTRAP_H
