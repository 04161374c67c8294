# SPDX-License-Identifier: MIT
"""cpu.read of the karvel package against raw Python Ice, side by side.

Starts karvel-sim on a loopback port of its own (one CPU of 1-byte units,
with 64 KiB written), then reads 4 bytes and 64 KiB from it in rounds. Each
round times, in an order that turns from round to round so that every side
sees the same moment of the machine's load:
  - raw: one MemoryRead call through the generated proxy, as a raw Ice for
    Python client makes it (the default mapping: a list of ints);
  - raw typed: one MemoryReadTyped call of the typed facet through the
    package's generated code (its words as one array.array): the least a
    read sized by its type can cost;
  - karvel: cpu.read of the same bytes, as bytes.
Prints, per size, the median time of each side and the medians of the
per-round ratios karvel / raw (the figure with the target) and karvel /
raw typed.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/read_figures.py \\
        --sim build/tools/karvel-sim [--rounds N] [--json FILE]
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import karvel
from karvel import _ice

SIZES = [4, 65536]
TARGET = 1.3


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_sim(sim, directory):
    port = free_port()
    config = os.path.join(directory, "trace_client_config.txt")
    with open(config, "w") as out:
        out.write("TargetAdapterFactory.Endpoints=tcp -h 127.0.0.1 -p %d\n"
                  "TargetAdapterFactory.Proxy=TargetAdapterFactory:tcp -h "
                  "127.0.0.1 -p %d\n" % (port, port))
    child = subprocess.Popen([os.path.abspath(sim), "--no-events", "--cpu",
                              "label=BENCH,type=1200,proctype=1200"],
                             cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    for line in child.stdout:
        if "karvel-sim: ready" in line:
            return child, config
    raise RuntimeError("karvel-sim did not start")


def raw_proxy(config):
    """A proxy of the CPU as a raw Ice client makes it: its own
    communicator, encoding 1.0, the factory's answer."""
    init = _ice.Ice.InitializationData()
    init.properties = _ice.Ice.createProperties()
    init.properties.setProperty("Ice.Default.EncodingVersion", "1.0")
    init.properties.load(config)
    communicator = _ice.Ice.initialize(init)
    factory = _ice.Wexen.TargetAdapterICEFactoryPrx.checkedCast(
        communicator.stringToProxy(
            init.properties.getProperty("TargetAdapterFactory.Proxy")))
    return communicator, factory.GetTargetAdapter("BENCH")


SIDES = ("raw", "raw typed", "karvel")
# Every order of the three sides, one a round in turn.
ORDERS = [(a, b, c) for a in SIDES for b in SIDES for c in SIDES
          if len({a, b, c}) == 3]


def rounds(cpu, raw, size, count):
    where = _ice.Wexen.MemoryLocation(0, 0)
    typed = _ice.Wexen.TypedMemoryPrx.uncheckedCast(raw, "typed")
    calls = {"raw": lambda: raw.MemoryRead(where, size)[0],
             "raw typed": lambda: typed.MemoryReadTyped(where, size)[0],
             "karvel": lambda: len(cpu.read(0, size)) - size}
    times = {side: [] for side in SIDES}
    ratios = {"raw": [], "raw typed": []}
    for n in range(count):
        took = {}
        for side in ORDERS[n % len(ORDERS)]:
            start = time.perf_counter()
            failed = calls[side]()
            took[side] = time.perf_counter() - start
            assert failed == 0, side
        for side in SIDES:
            times[side].append(took[side])
        for side in ratios:
            ratios[side].append(took["karvel"] / took[side])
    result = {"size": size, "rounds": count, "target": TARGET}
    for side in SIDES:
        result[side + " us"] = statistics.median(times[side]) * 1e6
    for side in ratios:
        result["ratio to " + side] = statistics.median(ratios[side])
    return result


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--json")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="karvel-pybench-") as directory:
        child, config = start_sim(args.sim, directory)
        communicator = None
        try:
            communicator, raw = raw_proxy(config)
            with karvel.connect("BENCH", config=config) as cpu:
                cpu.write(0, bytes(i & 0xFF for i in range(65536)))
                results = []
                for size in SIZES:
                    rounds(cpu, raw, size, max(args.rounds // 10, 10))  # warm
                    results.append(rounds(cpu, raw, size, args.rounds))
        finally:
            if communicator is not None:
                communicator.destroy()
            child.terminate()
            child.wait()
    load = os.getloadavg()
    print("Python cpu.read against raw Python Ice (load %.1f %.1f %.1f)"
          % load)
    print("| read | raw Ice us | raw typed us | karvel us | karvel / raw "
          "| target | verdict | karvel / raw typed |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        ratio = r["ratio to raw"]
        print("| %d B | %.1f | %.1f | %.1f | %.2fx | <= %.1fx | %s | %.2fx |"
              % (r["size"], r["raw us"], r["raw typed us"], r["karvel us"],
                 ratio, r["target"],
                 "met" if ratio <= r["target"] else "MISSED",
                 r["ratio to raw typed"]))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"load": load, "results": results}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
