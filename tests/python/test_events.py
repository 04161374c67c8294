# SPDX-License-Identifier: MIT
"""karvel.events() serving the broker a debugger (karvel-sim) calls."""

import os

import pytest

import karvel
from conftest import DEADLINE, free_port


def take(stream, count):
    """The next `count` events, each awaited with a generous bound."""
    events = []
    for _ in range(count):
        event = stream.next(timeout=DEADLINE)
        assert event is not None, "only %r arrived" % events
        events.append(event)
    return events


def test_every_event_arrives_in_order_with_its_fields(bench, tmp_path):
    program = tmp_path / "program.out"
    program.write_bytes(b"\0" * 16)
    with karvel.events(config=bench.config) as stream:
        bench.sim("label=CPU_1")
        assert [(e.name, e.target) for e in take(stream, 2)] == [
            ("OnPreConnect", "CPU_1"), ("OnConnect", "CPU_1")]
        with karvel.connect("CPU_1", config=bench.config) as cpu:
            # The resume returns only once the broker answered PreRun and Run,
            # which it does at once, whether or not anyone reads them.
            cpu.resume()
            cpu.pause()
            cpu.load(str(program))
        got = take(stream, 4)
    assert [e.name for e in got] == ["OnTargetPreRun", "OnTargetRun",
                                     "OnTargetHalt", "OnFileDownloadComplete"]
    assert {e.target for e in got} == {"CPU_1"}
    assert got[3].file == str(program) and got[0].file is None
    assert all(e.time.tzinfo is not None for e in got)
    assert got[0].time <= got[3].time


def test_iteration_ends_when_the_stream_closes(bench):
    stream = karvel.events(config=bench.config)
    stream.close()
    assert list(stream) == []
    assert stream.next(timeout=0) is None


def test_a_busy_endpoint_is_an_error(bench):
    with karvel.events(config=bench.config):
        with pytest.raises(karvel.UnreachableError):
            karvel.events(config=bench.config)


def test_a_topic_without_a_topic_manager_is_a_configuration_error(bench):
    with pytest.raises(karvel.ConfigError) as missing:
        karvel.events(config=bench.config, topic="karvel")
    assert "IceStorm.TopicManager.Proxy" in str(missing.value)
    assert os.path.basename(bench.config) in str(missing.value)


@pytest.mark.parametrize("args,extra,status,says", [
    (["--topic", "t"], [], 3, "no IceStorm.TopicManager.Proxy"),
    (["--publish", "t"], [], 3, "no IceStorm.TopicManager.Proxy"),
    (["--topic", "a", "--publish", "b"], [], 2, "excludes"),
    # Nothing listens there: the tool says so and exits 4.
    (["--topic", "t"], ["IceStorm.TopicManager.Proxy=KarvelIceStorm/"
                        "TopicManager:tcp -h 127.0.0.1 -p {closed}"], 4,
     "cannot subscribe to topic t"),
])
def test_karvel_events_topic_modes_fail_plainly(bench, args, extra, status,
                                                says):
    closed = free_port()  # claimed, and never served
    bench.write_config(extra=[line.format(closed=closed) for line in extra])
    result = bench.run([bench.tool("karvel-events"), *args])
    assert result.returncode == status, result.stdout + result.stderr
    assert says in result.stderr


@pytest.mark.parametrize("bounds", [
    {"max_unread": 3},
    # Each event counts its label's bytes and 1 KiB: three fit, not four.
    {"max_unread_bytes": 3 * (len("CPU_1") + 1024)},
])
def test_unread_events_are_bounded_and_the_rest_dropped(bench, bounds):
    with karvel.events(config=bench.config, **bounds) as stream:
        bench.sim("label=CPU_1")
        with karvel.connect("CPU_1", config=bench.config) as cpu:
            cpu.pause()
            # The broker answers the pre-run and run events before resume
            # returns, and after every event sent earlier: all are in.
            cpu.resume()
            # OnPreConnect, OnConnect, OnTargetHalt kept; the pre-run and
            # run events came past the bound.
            assert stream.dropped == 2
            assert [e.name for e in take(stream, 3)] == [
                "OnPreConnect", "OnConnect", "OnTargetHalt"]
            # Read, they make room again.
            cpu.pause()
            assert take(stream, 1)[0].name == "OnTargetHalt"
        assert stream.dropped == 2


def test_a_stream_dropped_unclosed_frees_its_port(bench):
    stream = karvel.events(config=bench.config)
    del stream
    # Its communicator is gone with it: the endpoint can be served again.
    with karvel.events(config=bench.config):
        pass
