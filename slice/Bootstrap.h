// Communicators and keyed proxies from "trace_client_config.txt", shared by
// the service start-up, the client connection and the broker lookup.
#ifndef KARVEL_SLICE_BOOTSTRAP_H
#define KARVEL_SLICE_BOOTSTRAP_H

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace Karvel {
namespace Bootstrap {

constexpr const char *ConfigFileName = "trace_client_config.txt";

/// A property set holding the library's defaults, then the configuration
/// file from the current directory, which may override them. Throws the Ice
/// exception of the load when the file is missing or unreadable.
std::shared_ptr<Ice::Properties> LoadConfiguration();

/// A communicator initialised from `properties`.
std::shared_ptr<Ice::Communicator>
CreateCommunicator(const std::shared_ptr<Ice::Properties> &properties);

/// "<objectName>.Proxy".
std::string ProxyKey(const std::string &objectName);

/// Two-way, no timeout, secure endpoints not required; in that order.
std::shared_ptr<Ice::ObjectPrx>
ConfigureProxy(const std::shared_ptr<Ice::ObjectPrx> &proxy);

/// A communicator made from the configuration file, with the proxy text of
/// one keyed object.
struct KeyedLookup {
  std::shared_ptr<Ice::Communicator> communicator;
  std::string proxyText; // empty when the key is absent or empty
};

/// Loads the configuration, creates a communicator and reads
/// `<objectName>.Proxy`. The communicator is stored in `lookup` before
/// anything can throw after its creation, so the caller can always release it.
void BeginKeyedLookup(const std::string &objectName, KeyedLookup &lookup);

/// Turns the looked-up text into a configured proxy and checks its type with
/// one ice_isA request. Null when the object is of another type.
template <class Prx>
std::shared_ptr<Prx> CheckedKeyedProxy(const KeyedLookup &lookup) {
  auto proxy =
      ConfigureProxy(lookup.communicator->stringToProxy(lookup.proxyText));
  return Ice::checkedCast<Prx>(proxy);
}

/// Destroys a communicator that nothing will use any more, ignoring errors.
void DiscardCommunicator(
    const std::shared_ptr<Ice::Communicator> &communicator);

} // namespace Bootstrap
} // namespace Karvel

#endif // KARVEL_SLICE_BOOTSTRAP_H
