# SPDX-License-Identifier: MIT
"""The names both ends of a Karvel deployment agree on, as the C++ side
spells them in include/Karvel/Names.h, and the register names of the tools'
table (tools/common/RegisterTable.h); a test holds them equal."""

# The Ice property file every peer reads, from its current directory.
CONFIG_FILE = "trace_client_config.txt"

# The debugger's factory: its adapter's name, identity and proxy key.
FACTORY = "TargetAdapterFactory"
FACTORY_PROXY_KEY = "TargetAdapterFactory.Proxy"
# The type an IceGrid lab registers each debugger's factory under, as a
# well-known object.
FACTORY_TYPE_ID = "::Orvo::Mek::Wexen::TargetAdapterICEFactory"
# The facet of each CPU's object with the memory transfers that carry
# their type, and the factory's facet that lists the published CPUs.
TYPED_FACET = "typed"
LISTING_FACET = "KarvelListing"

# The trace tool's event broker: its identity, the adapter that serves it
# and where it listens.
BROKER = "TargetEventBroker"
EVENTS_ADAPTER = "KarvelEvents"
EVENTS_ENDPOINTS_KEY = "KarvelEvents.Endpoints"
TOPIC_MANAGER_KEY = "IceStorm.TopicManager.Proxy"

# The register names karvel knows: karvel-sim's table, in id order. The host
# interface has no listing of its own, so regs() asks the CPU for each.
REGISTERS = ("PC", "SP") + tuple("R%d" % n for n in range(16))
