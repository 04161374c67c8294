# SPDX-License-Identifier: MIT
"""Ice for Python set up as every Karvel peer needs it: the generated Slice
modules, and communicators that speak encoding 1.0."""

import os

import Ice

# slice2py runs at build time; its modules register Orvo.Mek.Wexen and
# Orvo.Mek.Trace with Ice when imported.
from karvel._slice import TargetAdapterICE_ice  # noqa: F401
from karvel._slice import TargetEventBroker_ice  # noqa: F401

from karvel.errors import ConfigError

Wexen = Ice.openModule("Orvo.Mek.Wexen")
Trace = Ice.openModule("Orvo.Mek.Trace")

CONFIG_FILE = "trace_client_config.txt"

# Failures that mean nothing answered at the other end.
UNREACHABLE = (Ice.SocketException, Ice.DNSException, Ice.TimeoutException,
               Ice.CommunicatorDestroyedException)


def communicator(config=None, defaults=None):
    """A communicator from the Ice property file `config` (default
    trace_client_config.txt in the current directory). Encoding 1.0 and
    `defaults` are set before the file loads, so the file may override them."""
    path = config or CONFIG_FILE
    if not os.path.isfile(path):
        raise ConfigError("no %s: copy the debugger's sample here or give "
                          "config=" % path)
    init = Ice.InitializationData()
    init.properties = Ice.createProperties()
    # Ice 3.7 defaults to encoding 1.1; the debuggers speak 1.0 only.
    init.properties.setProperty("Ice.Default.EncodingVersion", "1.0")
    for key, value in (defaults or {}).items():
        init.properties.setProperty(key, value)
    try:
        init.properties.load(path)
    except Ice.FileException as failure:
        raise ConfigError("cannot read %s: %s" % (path, failure)) from None
    return Ice.initialize(init)


def configured_proxy(comm, key, config):
    """The proxy named by property `key`, two-way, without timeout, secure
    off, as the library's own lookups make it."""
    text = comm.getProperties().getProperty(key)
    if not text:
        raise ConfigError("%s is not set in %s" % (key, config or CONFIG_FILE))
    try:
        base = comm.stringToProxy(text)
    except Ice.ProxyParseException as failure:
        raise ConfigError("%s: %s" % (key, failure.str)) from None
    return base.ice_twoway().ice_timeout(-1).ice_secure(False)
