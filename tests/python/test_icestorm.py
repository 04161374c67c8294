# SPDX-License-Identifier: MIT
"""One debugger's events for many tools through IceStorm in an IceBox: the
sample configuration, karvel-events --publish as the debugger's broker,
karvel-events --topic and karvel.events(topic=) as subscribers."""

import os
import re
import shutil
import signal

import pytest

import karvel
from conftest import DEADLINE, endpoint, free_port

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
TOPIC = "karvel-lab"
EVENT_LINE = re.compile(r"^\S+ (On\w+) (\S+)")

pytestmark = pytest.mark.skipif(shutil.which("icebox") is None,
                                reason="needs zeroc-icebox")


@pytest.fixture
def storm(bench):
    """IceStorm from config/icestorm/icebox.config on the test's own ports,
    and a trace_client_config.txt whose tools find it."""
    manager_port, publish_port = free_port(), free_port()
    with open(os.path.join(SOURCE, "config", "icestorm",
                           "icebox.config")) as sample:
        text = sample.read()
    text = text.replace("-p 10002", "-p %d" % manager_port)
    text = text.replace("-p 10003", "-p %d" % publish_port)
    storm_dir = os.path.join(bench.dir, "icestorm")
    os.makedirs(os.path.join(storm_dir, "db"))
    with open(os.path.join(storm_dir, "icebox.config"), "w") as out:
        out.write(text)
    box = bench.start(["icebox", "--Ice.Config=icebox.config",
                       "--IceBox.PrintServicesReady=icestorm"], cwd=storm_dir)
    box.wait_for_line("icestorm ready")
    bench.write_config(extra=[
        "IceStorm.TopicManager.Proxy=KarvelIceStorm/TopicManager:"
        + endpoint(manager_port)])
    # The debugger's broker: a relay that publishes to the topic.
    relay = bench.start([bench.tool("karvel-events"), "--publish", TOPIC])
    relay.wait_for_line("karvel-events: publishing to topic " + TOPIC)
    return bench


def subscriber(bench):
    child = bench.start([bench.tool("karvel-events"), "--topic", TOPIC])
    child.wait_for_line("karvel-events: subscribed to topic " + TOPIC)
    return child


def events_of(child):
    return [m.groups() for m in map(EVENT_LINE.match, list(child.lines)) if m]


def wait_for_events(child, expected):
    """Waits until `child` printed as many events as `expected` (pairs of
    event and label), then checks they are those, in that order."""
    child.wait_for(lambda lines: len(events_of(child)) >= len(expected),
                   "%d events" % len(expected))
    assert events_of(child) == expected


def take(stream, count):
    events = []
    for _ in range(count):
        event = stream.next(timeout=DEADLINE)
        assert event is not None, "only %r arrived" % events
        events.append((event.name, event.target))
    return events


def run_control(cpu, times):
    made = []
    for _ in range(times):
        cpu.resume()
        cpu.pause()
        made += [("OnTargetPreRun", "CPU_1"), ("OnTargetRun", "CPU_1"),
                 ("OnTargetHalt", "CPU_1")]
    return made


def test_every_subscriber_gets_every_later_event_in_order(storm):
    bench = storm
    first, second = subscriber(bench), subscriber(bench)
    with karvel.events(config=bench.config, topic=TOPIC) as stream:
        bench.sim("label=CPU_1")
        expected = [("OnPreConnect", "CPU_1"), ("OnConnect", "CPU_1")]
        with karvel.connect("CPU_1", config=bench.config) as cpu:
            expected += run_control(cpu, 3)
            for child in (first, second):
                wait_for_events(child, expected)
            assert take(stream, len(expected)) == expected

            # A subscriber that comes later gets the later events only.
            late = subscriber(bench)
            later = run_control(cpu, 2)
            wait_for_events(late, later)
            expected += later

            # One killed mid-stream stops nobody else.
            first.stop(signal.SIGKILL)
            after_kill = run_control(cpu, 3)
            wait_for_events(second, expected + after_kill)
            wait_for_events(late, later + after_kill)
            assert take(stream, len(later) + len(after_kill)) == (
                later + after_kill)
    # SIGTERM: the subscriber unsubscribes and exits cleanly.
    assert second.stop() == 0
    assert "karvel-events: stopped" in second.lines


def test_a_stopped_subscriber_does_not_stall_the_debugger(storm):
    bench = storm
    stopped, running = subscriber(bench), subscriber(bench)
    stopped.process.send_signal(signal.SIGSTOP)
    try:
        bench.sim("label=CPU_1")
        with karvel.connect("CPU_1", config=bench.config) as cpu:
            # Each resume waits for the answers to PreRun and Run: IceStorm
            # gives them once queued, so none waits for the stopped tool.
            made = run_control(cpu, 50)
        wait_for_events(running, [("OnPreConnect", "CPU_1"),
                                  ("OnConnect", "CPU_1")] + made)
    finally:
        stopped.process.send_signal(signal.SIGCONT)


def test_the_topic_is_made_by_whichever_tool_comes_first(storm):
    bench = storm
    with karvel.events(config=bench.config, topic="made-here") as stream:
        assert "made-here" in stream.publisher
        # A second subscriber finds the topic the first one made.
        with karvel.events(config=bench.config, topic="made-here") as again:
            assert again.publisher == stream.publisher


def test_the_publisher_cannot_answer_a_checked_cast(storm):
    # Why the debugger names the relay: its broker lookup asks ice_isA, and
    # IceStorm's publisher forwards that too and answers with an empty reply.
    import Ice
    with karvel.events(config=storm.config, topic=TOPIC) as stream:
        with Ice.initialize() as communicator:
            publisher = communicator.stringToProxy(stream.publisher)
            with pytest.raises(Ice.UnmarshalOutOfBoundsException):
                publisher.ice_isA("::Orvo::Mek::Trace::TargetEventBroker")


def test_the_lab_script_starts_icestorm_for_the_tools(bench):
    port = free_port()
    lab = bench.start([os.path.join(SOURCE, "scripts", "icestorm-lab.sh"),
                       os.path.join(bench.dir, "lab")],
                      env=dict(os.environ, KARVEL_ICESTORM_PORT=str(port),
                               KARVEL_ICESTORM_PUBLISH_PORT=str(free_port())))
    lab.wait_for_line("KarvelIceStorm ready")
    bench.write_config(extra=[
        "IceStorm.TopicManager.Proxy=KarvelIceStorm/TopicManager:"
        + endpoint(port)])
    with karvel.events(config=bench.config, topic=TOPIC) as stream:
        relay = bench.start([bench.tool("karvel-events"), "--publish", TOPIC])
        relay.wait_for_line("karvel-events: publishing to topic")
        bench.sim("label=CPU_1")
        assert take(stream, 2) == [("OnPreConnect", "CPU_1"),
                                   ("OnConnect", "CPU_1")]


@pytest.mark.skipif(shutil.which("gdb-multiarch") is None,
                    reason="needs gdb-multiarch")
def test_the_gdb_bridge_takes_its_stops_from_the_topic(storm):
    bench = storm
    listening = "karvel-gdbserver: listening on 127.0.0.1:"
    bridge = bench.start([bench.tool("karvel-gdbserver"), "--events-topic",
                          TOPIC, "--listen", "127.0.0.1:0"])
    bridge.wait_for_line("karvel-gdbserver: subscribed to topic " + TOPIC)
    bridge.wait_for_line(listening)
    line = next(l for l in bridge.lines if listening in l)
    port = int(line[line.index(listening) + len(listening):].split()[0])
    bench.sim("label=CPU_1")
    gdb = bench.start(["gdb-multiarch", "-nx", "-batch", "-ex",
                       "target remote 127.0.0.1:%d" % port,
                       "-ex", "continue", "-ex", "detach"])
    bridge.wait_for_line("karvel-gdbserver: resumed CPU_1")
    # Another trace tool's pause reaches the debugger's relay, the topic,
    # and the bridge: gdb's continue ends there.
    with karvel.connect("CPU_1", config=bench.config) as cpu:
        cpu.pause()
    bridge.wait_for_line("karvel-gdbserver: CPU_1 stopped")
    gdb.wait_for_line("Program received signal SIGTRAP")
    assert gdb.process.wait(timeout=DEADLINE) == 0
    assert bridge.stop() == 0
    assert "karvel-gdbserver: stopped" in bridge.lines
