# SPDX-License-Identifier: MIT
"""Karvel for Python: a trace tool's access to a debugger's CPUs and to its
target events, over ZeroC Ice, by the same rules as the C++ client.

    import karvel
    with karvel.connect("CPU_1", config="trace_client_config.txt") as cpu:
        print(cpu.info())
        data = cpu.read(0x100, 16)        # 16 units from unit 0x100
        word = cpu.read32(0x200)          # 4 bytes from byte 0x200
    for published in karvel.list(endpoint="127.0.0.1:10000"):
        print(published.label)
    with karvel.events(config="trace_client_config.txt") as stream:
        for event in stream:
            print(event.time, event.name, event.target)

Runs under the system's /usr/bin/python3, which has Ice for Python
(python3-zeroc-ice).
"""

import sys

try:
    from karvel.cpu import Cpu, CpuInfo, PublishedCpu, connect, list_cpus
    from karvel.errors import (AmbiguousCpu, ConfigError, Error, NoSuchCpu,
                               TargetError, TransferTooLarge,
                               UnreachableError, WithdrawnError)
    from karvel.events import Event, EventStream, events
    from karvel.rules import transfer_words, unit_size
except ImportError as missing:
    # `python3 -m karvel` imports this package before its __main__ runs, with
    # "-m" standing in sys.argv[0]: the fix goes out on one line there.
    if missing.name != "Ice" or sys.argv[:1] != ["-m"]:
        raise
    print("karvel: %s" % missing, file=sys.stderr)
    raise SystemExit(3) from None

# karvel.list(), as a pyOCD user would look for it; left out of __all__ so
# that `from karvel import *` never hides the built-in list.
list = list_cpus  # noqa: A001

__all__ = ["Cpu", "CpuInfo", "PublishedCpu", "connect", "list_cpus",
           "AmbiguousCpu", "ConfigError", "Error", "NoSuchCpu", "TargetError",
           "TransferTooLarge", "UnreachableError", "WithdrawnError", "Event",
           "EventStream", "events", "transfer_words", "unit_size"]
