# SPDX-License-Identifier: MIT
"""Ice for Python set up as every Karvel peer needs it: the generated Slice
modules, communicators that speak encoding 1.0, one communicator shared by
every CPU of one configuration, and waits that Ctrl-C ends."""

import os
import signal
import sys
import threading

try:
    import Ice
    import IceGrid  # noqa: F401, for karvel.grid
    import IceStorm  # noqa: F401, for karvel.events
except ImportError:
    # Ice for Python is built for the system's interpreter only.
    raise ImportError(
        "%s has no Ice for Python: run /usr/bin/python3 (Debian's "
        "python3-zeroc-ice), or a venv made from it with "
        "--system-site-packages" % (sys.executable or "this Python"),
        name="Ice") from None

# slice2py runs at build time; its modules register Orvo.Mek.Wexen,
# Orvo.Mek.Trace and Karvel.Listing with Ice when imported. TypedMemory's
# module imports the one of the Slice file it includes by its bare name.
from karvel._slice import TargetAdapterICE_ice
sys.modules.setdefault("TargetAdapterICE_ice", TargetAdapterICE_ice)
from karvel._slice import KarvelListing_ice  # noqa: E402,F401
from karvel._slice import TargetEventBroker_ice  # noqa: E402,F401
from karvel._slice import TypedMemory_ice  # noqa: E402,F401

from karvel import names
from karvel.errors import ConfigError

Wexen = Ice.openModule("Orvo.Mek.Wexen")
Trace = Ice.openModule("Orvo.Mek.Trace")
Listing = Ice.openModule("Karvel.Listing")

CONFIG_FILE = names.CONFIG_FILE

# Failures that mean nothing answered at the other end.
UNREACHABLE = (Ice.SocketException, Ice.DNSException, Ice.TimeoutException,
               Ice.CommunicatorDestroyedException)

# Without a configuration file, a connection is bounded as the sample
# configuration bounds it: a port held by something that accepts TCP but does
# not speak Ice fails after this long instead of never.
NO_FILE_DEFAULTS = {"Ice.Override.ConnectTimeout": "5000"}


def endpoint_text(endpoint):
    """Ice endpoint text for HOST:PORT (":PORT" is loopback, "[::1]:PORT"
    an IPv6 host), or the text itself when it is Ice's already."""
    if not endpoint or any(c in endpoint for c in "#\\\r\n"):
        raise ConfigError("endpoint %r: empty, or holding '#', '\\' or a line "
                          "break; give HOST:PORT or Ice endpoint text"
                          % (endpoint,))
    host, colon, port = endpoint.rpartition(":")
    if " " in endpoint or not colon or not port.isdigit():
        return endpoint
    if len(host) > 2 and host[0] == "[" and host[-1] == "]":
        host = host[1:-1]
    return "tcp -h %s -p %s" % (host or "127.0.0.1", port)


class Source:
    """Where a communicator's properties come from: a configuration file
    (or none), and the factory's endpoint over it."""

    def __init__(self, config=None, endpoint=None, debugger=None):
        path = config or CONFIG_FILE
        self.endpoint = endpoint_text(endpoint) if endpoint else None
        # In an IceGrid lab: the debugger's adapter id.
        self.debugger = debugger
        self.path = path if os.path.isfile(path) else None
        if self.path is None and (config or not self.endpoint):
            raise ConfigError("no %s: copy the debugger's sample here, or "
                              "give config= or endpoint=" % path)
        self.name = path if self.path else "the built-in defaults"
        if self.endpoint:
            self.name += " and endpoint=" + endpoint

    def key(self):
        """Equal for two sources that give the same properties."""
        if self.path is None:
            return (None, self.endpoint, self.debugger)
        status = os.stat(self.path)
        return (os.path.realpath(self.path), status.st_mtime_ns,
                status.st_size, self.endpoint, self.debugger)

    def communicator(self, defaults=None):
        """A communicator from this source. Encoding 1.0 and `defaults` are
        set before the file loads, so the file may override them."""
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        # Ice 3.7 defaults to encoding 1.1; the debuggers speak 1.0 only.
        init.properties.setProperty("Ice.Default.EncodingVersion", "1.0")
        settings = dict(defaults or {})
        if self.path is None:
            settings.update(NO_FILE_DEFAULTS)
        for key, value in settings.items():
            init.properties.setProperty(key, value)
        if self.path is not None:
            try:
                init.properties.load(self.path)
            except Ice.FileException as failure:
                raise ConfigError("cannot read %s: %s"
                                  % (self.path, failure)) from None
        if self.endpoint:
            init.properties.setProperty(names.FACTORY_PROXY_KEY,
                                        names.FACTORY + ":" + self.endpoint)
        comm = Ice.initialize(init)
        if self.debugger and not self.endpoint:
            factory = comm.stringToProxy(names.FACTORY).ice_adapterId(
                self.debugger).ice_encodingVersion(Ice.Encoding_1_0)
            comm.getProperties().setProperty(names.FACTORY_PROXY_KEY,
                                             comm.proxyToString(factory))
        return comm


class _Shared:
    def __init__(self, communicator):
        self.communicator = communicator
        self.users = 0


_lock = threading.Lock()
_shared = {}


def acquire(source):
    """The communicator every user of `source`'s configuration shares, and
    the key to release it by. A communicator holds threads and sockets, so a
    script making many CPUs keeps one."""
    key = source.key()
    with _lock:
        entry = _shared.get(key)
        if entry is None:
            entry = _Shared(source.communicator())
            _shared[key] = entry
        entry.users += 1
        return key, entry.communicator


def release(key):
    """Gives one use back; the last one destroys the communicator."""
    with _lock:
        entry = _shared[key]
        entry.users -= 1
        if entry.users > 0:
            return
        del _shared[key]
    entry.communicator.destroy()


def shared_count():
    """Communicators alive for CPUs now."""
    with _lock:
        return len(_shared)


class interrupt_held:
    """Holds Ctrl-C back while Ice starts or completes calls, then runs
    `cancel` and raises it. A KeyboardInterrupt must never be raised inside
    code that Ice's threads depend on: raised in Ice's own Python code while
    a call starts (the future's constructor), it cannot leave it and
    surfaces as a SystemError with the call lost; raised just after a `with`
    took a lock, it leaves that lock taken (a future's, or the event a wait
    is woken by), and the Ice thread that completes the call then waits for
    it for ever, and so does the communicator's destruction. Python's
    handlers run on the main thread only: elsewhere nothing is held."""

    def __init__(self, cancel=None):
        self._cancel = cancel
        self._held = False
        self._previous = None
        self.interrupted = False

    def _hold(self, signum, frame):
        self.interrupted = True

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            try:
                self._previous = signal.signal(signal.SIGINT, self._hold)
                self._held = True
            except ValueError:  # not the main interpreter
                pass
        return self

    def __exit__(self, *exc):
        if not self._held:
            return False
        # None: a handler set outside Python, which cannot be put back.
        signal.signal(signal.SIGINT, signal.SIG_DFL if self._previous is None
                      else self._previous)
        if not self.interrupted:
            return False
        if self._cancel:
            self._cancel()
        if callable(self._previous):
            self._previous(signal.SIGINT, None)
        elif self._previous == signal.SIG_DFL:
            os.kill(os.getpid(), signal.SIGINT)
        return False


def start_all(*starts):
    """The futures of the asynchronous calls that `starts` make, in order;
    a Ctrl-C while they start is held until all have, then cancels them
    all."""
    started = []
    with interrupt_held(lambda: [future.cancel() for future in started]):
        for start in starts:
            started.append(start())
    return started


def wait_for(start):
    """The result of the asynchronous call that `start` makes, as wait()
    gives it, with a Ctrl-C while it starts held as start_all() holds it."""
    return _waited(start)


def wait(future):
    """The result of an asynchronous call. A Ctrl-C while it waits cancels
    the call and is raised as KeyboardInterrupt: a synchronous call would
    hold the signal until Ice gives up."""
    return _waited(lambda: future)


def _waited(start):
    done = threading.Event()
    started = []
    with interrupt_held(lambda: [future.cancel() for future in started]) \
            as held:
        started.append(start())
        started[0].add_done_callback(lambda _: done.set())
        # In short waits: the signal may reach one of Ice's threads, which
        # does not wake this one, and Python acts on it only between waits.
        while not done.wait(0.1) and not held.interrupted:
            pass
    return started[0].result()


def configured_proxy(comm, key, source_name):
    """The proxy named by property `key`, two-way, without timeout, secure
    off, as the library's own lookups make it."""
    text = comm.getProperties().getProperty(key)
    if not text:
        raise ConfigError("%s is not set in %s" % (key, source_name))
    try:
        base = comm.stringToProxy(text)
    except Ice.ProxyParseException as failure:
        raise ConfigError("%s in %s: %s" % (key, source_name,
                                            failure.str)) from None
    except Ice.EndpointParseException as failure:
        raise ConfigError("%s in %s: %s" % (key, source_name,
                                            failure.str)) from None
    return base.ice_twoway().ice_timeout(-1).ice_secure(False)
