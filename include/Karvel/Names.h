// SPDX-License-Identifier: MIT
// The names both ends of a Karvel deployment agree on: the configuration
// file, the two well-known objects, and the configuration keys built from an
// object's name. A tool or a peer that uses these finds what the library
// finds; they are constexpr so nothing is exported.
#ifndef KARVEL_NAMES_H
#define KARVEL_NAMES_H

#include <cstddef>

namespace Karvel {
namespace Names {

/// The Ice property file both roles read, by this relative name, from the
/// current working directory.
constexpr const char ConfigFileName[] = "trace_client_config.txt";

/// The debugger's factory: its object adapter's name and its identity.
constexpr const char FactoryName[] = "TargetAdapterFactory";

/// The trace tool's event broker: the object the debugger's events go to.
constexpr const char BrokerName[] = "TargetEventBroker";

/// A configuration key held as text of fixed size, readable at compile time.
template <std::size_t Size> struct Key {
  char text[Size] = {};

  constexpr const char *c_str() const { return text; }
  constexpr operator const char *() const { return text; }
};

/// "<name><suffix>" as a Key; both arguments are string literals (or arrays
/// like them) whose last character is the terminating NUL.
template <std::size_t NameSize, std::size_t SuffixSize>
constexpr Key<NameSize + SuffixSize - 1>
JoinKey(const char (&name)[NameSize], const char (&suffix)[SuffixSize]) {
  Key<NameSize + SuffixSize - 1> key;
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < NameSize; ++i)
    key.text[at++] = name[i];
  for (std::size_t i = 0; i + 1 < SuffixSize; ++i)
    key.text[at++] = suffix[i];
  key.text[at] = '\0';
  return key;
}

/// "<objectName>.Proxy": the stringified proxy of that object.
template <std::size_t Size>
constexpr auto ProxyKey(const char (&objectName)[Size]) {
  return JoinKey(objectName, ".Proxy");
}

/// "<adapterName>.Endpoints": the endpoints an object adapter listens on.
template <std::size_t Size>
constexpr auto EndpointsKey(const char (&adapterName)[Size]) {
  return JoinKey(adapterName, ".Endpoints");
}

/// "TargetAdapterFactory.Proxy", read by the trace tool's side.
constexpr auto FactoryProxyKey = ProxyKey(FactoryName);
/// "TargetAdapterFactory.Endpoints", read by the debugger's service.
constexpr auto FactoryEndpointsKey = EndpointsKey(FactoryName);
/// "TargetEventBroker.Proxy", read by the debugger's broker lookup.
constexpr auto BrokerProxyKey = ProxyKey(BrokerName);

} // namespace Names
} // namespace Karvel

#endif // KARVEL_NAMES_H
