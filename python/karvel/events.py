# SPDX-License-Identifier: MIT
"""A debugger's target events, received by serving the broker object it
calls, or by subscribing to an IceStorm topic that it publishes to."""

import dataclasses
import datetime
import queue
import typing

import Ice
import IceStorm

from karvel import _ice
from karvel.errors import ConfigError, Error, UnreachableError

BROKER_IDENTITY = "TargetEventBroker"
BROKER_ADAPTER = "KarvelEvents"
SUBSCRIBER_ADAPTER = "KarvelSubscriber"
TOPIC_MANAGER_KEY = "IceStorm.TopicManager.Proxy"

@dataclasses.dataclass(frozen=True)
class Event:
    """One target event: when it arrived (local time, with its offset), the
    broker operation's name, the CPU label, and the file name of
    OnFileDownloadComplete (None for the others)."""
    time: datetime.datetime
    name: str
    target: str
    file: typing.Optional[str] = None


class _Broker(_ice.Trace.TargetEventBroker):
    """Queues each event and returns at once: OnTargetPreRun and OnTargetRun
    hold the debugger's thread until they return."""

    def __init__(self, events):
        self._events = events

    def _arrived(self, name, target, file_name=None):
        self._events.put(Event(datetime.datetime.now().astimezone(), name,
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
    Events wait in memory until read; the debugger never waits for the
    reader. `endpoints` is where the broker or the subscriber listens."""

    _CLOSED = object()

    def __init__(self, config=None, topic=None):
        self._queue = queue.Queue()
        self._topic = None
        self._subscriber = None
        self.publisher = None  # the topic's publisher proxy, as text
        # One dispatch thread keeps the events in the order they were sent.
        adapter_name = SUBSCRIBER_ADAPTER if topic else BROKER_ADAPTER
        self._communicator = _ice.communicator(config, {
            adapter_name + ".ThreadPool.Size": "1",
            SUBSCRIBER_ADAPTER + ".Endpoints": "tcp -h 127.0.0.1",
        })
        try:
            if topic:
                self._subscribe(config, topic)
            else:
                self._serve(config)
        except BaseException:
            self._communicator.destroy()
            raise

    def _serve(self, config):
        key = BROKER_ADAPTER + ".Endpoints"
        endpoints = self._communicator.getProperties().getProperty(key)
        if not endpoints:
            raise ConfigError("%s is not set in %s" % (
                key, config or _ice.CONFIG_FILE))
        try:
            adapter = self._communicator.createObjectAdapter(BROKER_ADAPTER)
        except Ice.SocketException as failure:
            raise UnreachableError("cannot listen on %s: %s" % (
                endpoints, failure.ice_id())) from None
        adapter.add(_Broker(self._queue), Ice.stringToIdentity(BROKER_IDENTITY))
        adapter.activate()
        self.endpoints = endpoints

    def _subscribe(self, config, name):
        base = _ice.configured_proxy(self._communicator, TOPIC_MANAGER_KEY,
                                     config)
        try:
            manager = IceStorm.TopicManagerPrx.checkedCast(base)
            if manager is None:
                raise Error("%s names no IceStorm topic manager"
                            % TOPIC_MANAGER_KEY)
            self._topic = _topic(manager, name)
            adapter = self._communicator.createObjectAdapter(SUBSCRIBER_ADAPTER)
            self._subscriber = adapter.addWithUUID(_Broker(self._queue))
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
            event = self._queue.get()
            if event is self._CLOSED:
                self._queue.put(event)  # for any other reader
                return
            yield event

    def next(self, timeout=None):
        try:
            event = self._queue.get(timeout=timeout)
        except queue.Empty:
            return None
        if event is self._CLOSED:
            self._queue.put(event)
            return None
        return event

    def close(self):
        """Unsubscribes (for a topic), stops receiving, and ends iteration."""
        if self._communicator is None:
            return
        if self._topic is not None:
            try:
                self._topic.unsubscribe(self._subscriber)
            except Ice.Exception:
                pass  # IceStorm drops a subscriber it cannot reach by itself
        self._communicator.destroy()
        self._communicator = None
        self._queue.put(self._CLOSED)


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


def events(config=None, topic=None):
    """An EventStream. Without `topic` it serves the TargetEventBroker object
    on KarvelEvents.Endpoints; with `topic` it subscribes to that IceStorm
    topic (made if missing) through IceStorm.TopicManager.Proxy. Use it as
    `with karvel.events(...) as stream: for event in stream: ...`."""
    return EventStream(config, topic)
