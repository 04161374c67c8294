# SPDX-License-Identifier: MIT
"""A debugger written with Ice for Python alone that serves its factory and
one object per CPU through a servant locator, as many servers do. The
locator knows only the default facet: any other facet of any object is an
object it does not have (ObjectNotExistException).

    locator_peer.py CONFIG LABEL TYPE [LABEL TYPE ...]

Prints "ready" once it serves, then "call NAME" for each CPU operation."""

import sys

import Ice

from karvel import _ice

Wexen = _ice.Wexen


class Cpu(Wexen.TargetAdapterICE):
    def __init__(self, label, target_type):
        self.label = label
        self.type = target_type
        self.memory = {}

    def _call(self, name):
        print("call " + name, flush=True)

    def GetProcessorID(self, current=None):
        self._call("GetProcessorID")
        # Middle field 0x87, low field 16: processor type 8716.
        return (0, (1 << 22) | (0x87 << 10) | (16 << 3))

    def GetProcessorType(self, current=None):
        return (0, 8716)

    def GetLabel(self, current=None):
        self._call("GetLabel")
        return (0, self.label)

    def GetType(self, current=None):
        self._call("GetType")
        return (0, self.type)

    def GetSiliconRevision(self, current=None):
        return (0, 3)

    def IsSimulator(self, current=None):
        return (1, True)

    def MemoryWrite(self, location, data, length, current=None):
        self._call("MemoryWrite")
        for i, word in enumerate(data):
            self.memory[location.address + 4 * i] = word
        return (0, length)

    def MemoryRead(self, location, length, current=None):
        self._call("MemoryRead")
        words = (length * 2 + 3) // 4
        data = [self.memory.get(location.address + 4 * i, 0)
                for i in range(words)]
        return (0, data, length)

    def LoadOutFile(self, fileName, current=None):
        return 0

    def GetRegisterId(self, registerName, current=None):
        return (0, 1)

    def RegisterWrite(self, registerId, value, current=None):
        return 0

    def RegisterRead(self, registerId, current=None):
        return (0, 0)

    def ModifyMemoryMap(self, locations, current=None):
        return 0

    def TargetPause(self, current=None):
        return 0

    def TargetResume(self, current=None):
        return 0


class Factory(Wexen.TargetAdapterICEFactory):
    def __init__(self, adapter, labels):
        self.adapter = adapter
        self.labels = labels

    def GetTargetAdapter(self, label, current=None):
        if label not in self.labels:
            return None
        return Wexen.TargetAdapterICEPrx.uncheckedCast(
            self.adapter.createProxy(Ice.Identity("cpu-" + label, "")))


class Locator(Ice.ServantLocator):
    def __init__(self, factory, cpus):
        self.factory = factory
        self.cpus = cpus

    def locate(self, current):
        if current.facet:
            return None
        if current.id.name == "TargetAdapterFactory":
            return self.factory
        return self.cpus.get(current.id.name)

    def finished(self, current, servant, cookie):
        pass

    def deactivate(self, category):
        pass


def main(config, pairs):
    init = Ice.InitializationData()
    init.properties = Ice.createProperties()
    # Peers speak encoding 1.0, as the library's communicators do.
    init.properties.setProperty("Ice.Default.EncodingVersion", "1.0")
    init.properties.load(config)
    with Ice.initialize(init) as comm:
        adapter = comm.createObjectAdapter("TargetAdapterFactory")
        cpus = {"cpu-" + label: Cpu(label, int(target_type))
                for label, target_type in zip(pairs[::2], pairs[1::2])}
        factory = Factory(adapter, [name[4:] for name in cpus])
        adapter.addServantLocator(Locator(factory, cpus), "")
        adapter.activate()
        print("ready", flush=True)
        comm.waitForShutdown()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
