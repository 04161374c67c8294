# SPDX-License-Identifier: MIT
"""Karvel for Python: a trace tool's access to a debugger's CPUs and to its
target events, over ZeroC Ice, by the same rules as the C++ client.

    import karvel
    with karvel.connect("CPU_1", config="trace_client_config.txt") as cpu:
        print(cpu.info())
        data = cpu.read(0x100, 16)
    with karvel.events(config="trace_client_config.txt") as stream:
        for event in stream:
            print(event.time, event.name, event.target)

Runs under the system's /usr/bin/python3, which has Ice for Python
(python3-zeroc-ice).
"""

from karvel.cpu import Cpu, CpuInfo, connect
from karvel.errors import (ConfigError, Error, NoSuchCpu, TargetError,
                           TransferTooLarge, UnreachableError, WithdrawnError)
from karvel.events import Event, EventStream, events
from karvel.rules import transfer_words, unit_size

__all__ = ["Cpu", "CpuInfo", "connect", "ConfigError", "Error", "NoSuchCpu",
           "TargetError", "TransferTooLarge", "UnreachableError",
           "WithdrawnError", "Event", "EventStream", "events",
           "transfer_words", "unit_size"]
