# SPDX-License-Identifier: MIT
"""Every debugger of a lab served by an IceGrid registry, as the C++ tools
find them: the lab registers each debugger's factory as a well-known object
of the factory's type, the registry's Query names them all, and each
factory lists its CPUs. A CPU of the grid is DEBUGGER/LABEL, DEBUGGER being
the adapter id its debugger registered."""

from karvel import _ice, names
from karvel._ice import Ice, IceGrid
from karvel.errors import AmbiguousCpu, NoSuchCpu, UnreachableError

LOCATOR_KEY = "Ice.Default.Locator"


def uses_grid(comm):
    """True when the configuration names a registry and no factory."""
    properties = comm.getProperties()
    return bool(properties.getProperty(LOCATOR_KEY)) and not \
        properties.getProperty(names.FACTORY_PROXY_KEY)


def factories(comm, operation):
    """(adapter id, factory proxy) of every debugger the registry knows, in
    name order."""
    try:
        locator = IceGrid.LocatorPrx.uncheckedCast(comm.getDefaultLocator())
        found = _ice.wait(
            locator.getLocalQuery().findAllObjectsByTypeAsync(
                names.FACTORY_TYPE_ID))
    except Ice.Exception as failure:
        raise UnreachableError(
            "%s: the IceGrid registry does not answer at its locator %s: %s"
            % (operation, comm.getProperties().getProperty(LOCATOR_KEY),
               failure.ice_id()), -1, operation) from None
    debuggers = []
    for proxy in found:
        if proxy is None:
            continue
        name = proxy.ice_getAdapterId() or proxy.ice_getIdentity().name
        factory = proxy.ice_identity(Ice.stringToIdentity(names.FACTORY)) \
            .ice_encodingVersion(Ice.Encoding_1_0)
        debuggers.append((name, factory))
    return sorted(debuggers, key=lambda entry: entry[0])


def choose(listed, label, operation):
    """The debugger and its own label for `label` (a label, or
    DEBUGGER/LABEL) among `listed`, {debugger: [labels]}."""
    publishers = [name for name, labels in listed.items() if label in labels]
    if len(publishers) > 1:
        raise AmbiguousCpu(
            "%s: %s is published by %d debuggers: pick one with %s (or "
            "debugger=)" % (operation, label, len(publishers), ", ".join(
                "%s/%s" % (name, label) for name in sorted(publishers))),
            -1, operation)
    if publishers:
        return publishers[0], label
    debugger, slash, own = label.partition("/")
    if slash and debugger in listed:
        return debugger, own
    raise NoSuchCpu("%s: no CPU has the label %s in the grid (%d "
                    "debugger(s))" % (operation, label, len(listed)), -1,
                    operation)
