# SPDX-License-Identifier: MIT
"""A debugger's target events, received by serving the broker object it
calls, or by subscribing to an IceStorm topic that it publishes to."""

import collections
import dataclasses
import datetime
import threading
import typing
import weakref

# Through _ice, which says how to get Ice for Python when it is missing.
from karvel import _ice, names
from karvel._ice import Ice, IceStorm
from karvel.errors import ConfigError, Error, UnreachableError

SUBSCRIBER_ADAPTER = "KarvelSubscriber"

# The bounds on unread events, as the debugger bounds the events it has sent
# and not yet had answered: a reader that stops reading costs at most these.
MAX_UNREAD_EVENTS = 10000
MAX_UNREAD_BYTES = 16 * 1024 * 1024
# What one event costs besides its texts, counted as the debugger counts it.
EVENT_OVERHEAD_BYTES = 1024


@dataclasses.dataclass(frozen=True)
class Event:
    """One target event: when it arrived (local time, with its offset), the
    broker operation's name, the CPU label, and the file name of
    OnFileDownloadComplete (None for the others)."""
    time: datetime.datetime
    name: str
    target: str
    file: typing.Optional[str] = None


class _Unread:
    """The events received and not yet read, bounded in number and in bytes
    (0 or less: no bound). An event past either bound is dropped at once and
    counted: the debugger never waits for the reader."""

    def __init__(self, max_events, max_bytes):
        self._max_events, self._max_bytes = max_events, max_bytes
        self._changed = threading.Condition()
        self._events = collections.deque()
        self._bytes = 0
        self._closed = False
        self.dropped = 0

    def put(self, event):
        size = event_bytes(event)
        with self._changed:
            if self._closed:
                return
            if (0 < self._max_events <= len(self._events)
                    or 0 < self._max_bytes < self._bytes + size):
                self.dropped += 1
                return
            self._events.append((event, size))
            self._bytes += size
            self._changed.notify()

    def get(self, timeout=None):
        """The next event; None once closed and drained, or after
        `timeout` seconds without one."""
        with self._changed:
            if not self._changed.wait_for(
                    lambda: self._events or self._closed, timeout):
                return None
            if not self._events:
                return None
            event, size = self._events.popleft()
            self._bytes -= size
            return event

    def close(self):
        with self._changed:
            self._closed = True
            self._changed.notify_all()


def event_bytes(event):
    """What an unread event counts for against the byte bound."""
    texts = len(event.target.encode()) + len((event.file or "").encode())
    return texts + EVENT_OVERHEAD_BYTES


class _Broker(_ice.Trace.TargetEventBroker):
    """Queues each event and returns at once: OnTargetPreRun and OnTargetRun
    hold the debugger's thread until they return."""

    def __init__(self, unread):
        self._unread = unread

    def _arrived(self, name, target, file_name=None):
        self._unread.put(Event(datetime.datetime.now().astimezone(), name,
                               target, file_name))

    def OnFileDownloadComplete(self, target, file_name, current=None):
        self._arrived("OnFileDownloadComplete", target, file_name)

    def OnPreConnect(self, target, current=None):
        self._arrived("OnPreConnect", target)

    def OnConnect(self, target, current=None):
        self._arrived("OnConnect", target)

    def OnPreDisconnect(self, target, current=None):
        self._arrived("OnPreDisconnect", target)

    def OnDisconnect(self, target, current=None):
        self._arrived("OnDisconnect", target)

    def OnTargetHalt(self, target, current=None):
        self._arrived("OnTargetHalt", target)

    def OnBreakpointHit(self, target, current=None):
        self._arrived("OnBreakpointHit", target)

    def OnTargetPreRun(self, target, current=None):
        self._arrived("OnTargetPreRun", target)

    def OnTargetRun(self, target, current=None):
        self._arrived("OnTargetRun", target)

    def OnChangedPC(self, target, current=None):
        self._arrived("OnChangedPC", target)


class EventStream:
    """Iterates over events as they arrive, until close(). `next(timeout)`
    waits at most `timeout` seconds and gives None when none came.
    Events wait in memory until read, at most `max_unread` of them and
    `max_unread_bytes` of their texts (plus 1 KiB each); past either bound
    an arriving event is dropped and counted in `dropped`. The debugger
    never waits for the reader. `endpoints` is where the broker or the
    subscriber listens."""

    def __init__(self, config=None, topic=None, max_unread=MAX_UNREAD_EVENTS,
                 max_unread_bytes=MAX_UNREAD_BYTES):
        self._unread = _Unread(max_unread, max_unread_bytes)
        self._topic = None
        self._subscriber = None
        self.publisher = None  # the topic's publisher proxy, as text
        source = _ice.Source(config)
        # One dispatch thread keeps the events in the order they were sent.
        adapter_name = SUBSCRIBER_ADAPTER if topic else names.EVENTS_ADAPTER
        communicator = source.communicator({
            adapter_name + ".ThreadPool.Size": "1",
            SUBSCRIBER_ADAPTER + ".Endpoints": "tcp -h 127.0.0.1",
        })
        # Dropped unclosed, the stream still ends its communicator.
        self._communicator = communicator
        self._ended = weakref.finalize(self, communicator.destroy)
        try:
            if topic:
                self._subscribe(source, topic)
            else:
                self._serve(source)
        except BaseException:
            self._ended()
            raise

    @property
    def dropped(self):
        """Events that arrived while the unread ones filled a bound."""
        return self._unread.dropped

    def _serve(self, source):
        key = names.EVENTS_ENDPOINTS_KEY
        endpoints = self._communicator.getProperties().getProperty(key)
        if not endpoints:
            raise ConfigError("%s is not set in %s" % (key, source.name))
        try:
            adapter = self._communicator.createObjectAdapter(
                names.EVENTS_ADAPTER)
        except Ice.SocketException as failure:
            raise UnreachableError("cannot listen on %s: %s" % (
                endpoints, failure.ice_id())) from None
        adapter.add(_Broker(self._unread), Ice.stringToIdentity(names.BROKER))
        adapter.activate()
        self.endpoints = endpoints

    def _subscribe(self, source, name):
        key = names.TOPIC_MANAGER_KEY
        base = _ice.configured_proxy(self._communicator, key, source.name)
        try:
            manager = IceStorm.TopicManagerPrx.checkedCast(base)
            if manager is None:
                raise Error("%s names no IceStorm topic manager" % key)
            self._topic = _topic(manager, name)
            adapter = self._communicator.createObjectAdapter(SUBSCRIBER_ADAPTER)
            self._subscriber = adapter.addWithUUID(_Broker(self._unread))
            adapter.activate()
            # Ordered: IceStorm sends this subscriber one event at a time, in
            # the order they were published.
            self._topic.subscribeAndGetPublisher(
                {"reliability": "ordered"}, self._subscriber)
            self.publisher = self._communicator.proxyToString(
                self._topic.getPublisher())
            self.endpoints = ":".join(
                str(e) for e in adapter.getPublishedEndpoints())
        except _ice.UNREACHABLE as failure:
            raise UnreachableError("cannot reach IceStorm: %s"
                                   % failure.ice_id()) from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __iter__(self):
        while True:
            event = self._unread.get()
            if event is None:
                return
            yield event

    def next(self, timeout=None):
        return self._unread.get(timeout)

    def close(self):
        """Unsubscribes (for a topic), stops receiving, and ends iteration
        once the events already received are read."""
        if not self._ended.alive:
            return
        if self._topic is not None:
            try:
                self._topic.unsubscribe(self._subscriber)
            except Ice.Exception:
                pass  # IceStorm drops a subscriber it cannot reach by itself
        self._ended()
        self._unread.close()


def _topic(manager, name):
    """The topic `name`, created when it is missing."""
    try:
        return manager.retrieve(name)
    except IceStorm.NoSuchTopic:
        pass
    try:
        return manager.create(name)
    except IceStorm.TopicExists:  # created meanwhile by another subscriber
        return manager.retrieve(name)


def events(config=None, topic=None, max_unread=MAX_UNREAD_EVENTS,
           max_unread_bytes=MAX_UNREAD_BYTES):
    """An EventStream. Without `topic` it serves the TargetEventBroker object
    on KarvelEvents.Endpoints; with `topic` it subscribes to that IceStorm
    topic (made if missing) through IceStorm.TopicManager.Proxy. Use it as
    `with karvel.events(...) as stream: for event in stream: ...`."""
    return EventStream(config, topic, max_unread, max_unread_bytes)
