// SPDX-License-Identifier: MIT
// The names both ends of a Karvel deployment agree on: the configuration
// file, the well-known objects and facets, and the configuration keys. The
// library, the tools, the tests and the Python package all take them from
// here (the package's copies are checked against these). They are constexpr
// so nothing is exported.
#ifndef KARVEL_NAMES_H
#define KARVEL_NAMES_H

namespace Karvel {
namespace Names {

/// The Ice property file both roles read, by this relative name, from the
/// current working directory.
constexpr const char *ConfigFileName = "trace_client_config.txt";

/// The debugger's factory: its object adapter's name and its identity.
constexpr const char *FactoryName = "TargetAdapterFactory";
/// The stringified proxy of the factory, read by the trace tool's side.
constexpr const char *FactoryProxyKey = "TargetAdapterFactory.Proxy";
/// The endpoints the debugger's factory listens on.
constexpr const char *FactoryEndpointsKey = "TargetAdapterFactory.Endpoints";
/// The name a debugger registers its factory under with an IceGrid
/// registry. With one set, the factory is also served under the identity
/// "TargetAdapterFactory/ADAPTER-ID", which the lab registers as a
/// well-known object of type FactoryTypeId.
constexpr const char *FactoryAdapterIdKey = "TargetAdapterFactory.AdapterId";
/// The Slice type id of the factory's interface: the type a grid's trace
/// tools ask IceGrid's Query for to find every debugger.
constexpr const char *FactoryTypeId =
    "::Orvo::Mek::Wexen::TargetAdapterICEFactory";

/// The facet of each published CPU that carries typed memory transfers.
constexpr const char *TypedFacet = "typed";
/// The facet of the factory that lists every published CPU.
constexpr const char *ListingFacet = "KarvelListing";
/// The facet of the factory that finds a CPU with its description.
constexpr const char *LookupFacet = "KarvelLookup";

/// The trace tool's event broker: the identity the debugger's events go to.
constexpr const char *BrokerName = "TargetEventBroker";
/// The stringified proxy of the broker, read by the debugger's lookup.
constexpr const char *BrokerProxyKey = "TargetEventBroker.Proxy";
/// The debugger's bounds on the events it has sent and not yet seen answered.
constexpr const char *BrokerMaxPendingEventsKey =
    "TargetEventBroker.MaxPendingEvents";
constexpr const char *BrokerMaxPendingBytesKey =
    "TargetEventBroker.MaxPendingBytes";
/// How long, in ms, a pre-run or run event waits for the broker's reply.
constexpr const char *BrokerSyncEventTimeoutKey =
    "TargetEventBroker.SyncEventTimeout";

/// The object adapter a trace tool serves its broker on, and its endpoints.
constexpr const char *EventsAdapterName = "KarvelEvents";
constexpr const char *EventsEndpointsKey = "KarvelEvents.Endpoints";

/// IceStorm's topic manager, for events relayed through a topic.
constexpr const char *TopicManagerKey = "IceStorm.TopicManager.Proxy";

/// How many calls may wait for one busy host adapter in the debugger (32
/// when unset). A call beyond them is answered -1 at once; waiting calls
/// hold no thread.
constexpr const char *MaxWaitingCallsKey = "Karvel.Server.WaitingCallsPerCpu";

} // namespace Names
} // namespace Karvel

#endif // KARVEL_NAMES_H
