# SPDX-License-Identifier: MIT
"""One remote CPU of a debugger, reached through its TargetAdapterICE
object."""

import contextlib
import dataclasses
import functools

import Ice

from karvel import _ice, rules
from karvel.errors import (Error, NoSuchCpu, TargetError, TransferTooLarge,
                           UnreachableError, WithdrawnError)


@dataclasses.dataclass(frozen=True)
class CpuInfo:
    """The CPU description, read once at connect()."""
    label: str
    processor_id: int       # unsigned 32-bit
    processor_type: int     # as the CPU reports it
    target_type: int        # the type code that sizes transfers
    silicon_revision: int
    simulator: bool

    @property
    def unit_size(self):
        """Bytes per target unit by the target type."""
        return rules.unit_size(self.target_type)


@contextlib.contextmanager
def _translated(operation, label):
    """Turns the Ice failures of one operation into karvel errors."""
    try:
        yield
    except Ice.ObjectNotExistException:
        raise WithdrawnError("%s: %s was withdrawn" % (operation, label), -1,
                             operation) from None
    except Ice.MemoryLimitException:
        raise TransferTooLarge(
            "%s: a message exceeded Ice.MessageSizeMax; raise it (KiB) on "
            "both sides" % operation, -1, operation) from None
    except _ice.UNREACHABLE as failure:
        raise UnreachableError("%s: cannot reach the debugger: %s" % (
            operation, failure.ice_id()), -1, operation) from None
    except Ice.Exception as failure:
        raise Error("%s: %s" % (operation, failure.ice_id()), -1,
                    operation) from None


def _checked(operation):
    def wrap(method):
        @functools.wraps(method)
        def call(self, *args, **kwargs):
            with _translated(operation, self._label):
                return method(self, *args, **kwargs)
        return call
    return wrap


def _check(status, operation):
    if status != 0:
        raise TargetError("%s: the target refused (status %d)" % (
            operation, status), status, operation)


class Cpu:
    """A CPU found by its label. Lengths and addresses count target units;
    memory is exchanged as bytes in address order, each unit little-endian.
    Use it as a context manager, or call close()."""

    def __init__(self, communicator, proxy, label):
        self._communicator = communicator
        self._proxy = proxy
        self._label = label
        self._info = self._read_info()
        # This side's message limit in KiB, as Ice reads it (0: none).
        self._message_kib = communicator.getProperties() \
            .getPropertyAsIntWithDefault("Ice.MessageSizeMax", 1024)
        # The type last reported sizes the next read's calls; each call still
        # asks afresh and is bounded by the answer.
        self._type = self._info.target_type

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Destroys this CPU's communicator; the object is unusable after."""
        if self._communicator is not None:
            self._communicator.destroy()
            self._communicator = None

    @property
    def proxy(self):
        """The TargetAdapterICE proxy, for calls the package does not wrap."""
        return self._proxy

    @_checked("info")
    def _read_info(self):
        _, processor_id = self._proxy.GetProcessorID()
        _, processor_type = self._proxy.GetProcessorType()
        _, target_type = self._proxy.GetType()
        _, revision = self._proxy.GetSiliconRevision()
        _, simulator = self._proxy.IsSimulator()
        _, label = self._proxy.GetLabel()
        return CpuInfo(label, processor_id & 0xFFFFFFFF, processor_type,
                       target_type, revision, bool(simulator))

    def info(self):
        """The CpuInfo read at connect()."""
        return self._info

    @_checked("type")
    def target_type(self):
        """The target type asked afresh."""
        status, target_type = self._proxy.GetType()
        _check(0 if status >= 0 else status, "type")
        self._type = target_type
        return target_type

    @_checked("read")
    def read(self, addr, units, page=0):
        """`units` units from `addr`, as bytes (units × unit size of them)."""
        if units < 0:
            raise ValueError("units must not be negative")
        out = bytearray()
        done = 0
        while done < units:
            count = min(rules.chunk_units(self._type, self._message_kib),
                        units - done)
            out += self._read_call(rules.signed32(addr + done), count, page)
            done += count
        return bytes(out)

    def _read_call(self, addr, units, page):
        # The transfer does not depend on the type, so both requests go out
        # before either reply is awaited: one round trip, not two.
        where = _ice.Wexen.MemoryLocation(rules.signed16(page), addr)
        asked = self._proxy.GetTypeAsync()
        read = self._proxy.MemoryReadAsync(where, units)
        type_status, target_type = asked.result()
        status, words, _ = read.result()
        if type_status < 0:
            raise TargetError("read: the type query was refused (status %d)"
                              % type_status, type_status, "read")
        _check(status, "read")
        self._type = target_type
        # Keep the words the type's transfer size covers, nothing beyond; a
        # successful read always carries them all.
        needed = rules.transfer_words(target_type, units)
        if len(words) < needed:
            raise Error("read: %d word(s) came for %d" % (len(words), needed),
                        -1, "read")
        words = words[:needed]
        return rules.words_to_bytes(words, units, rules.unit_size(target_type))

    @_checked("write")
    def write(self, addr, data, page=0):
        """Writes `data`, whole units of the CPU's unit size, from `addr`."""
        target_type = self.target_type()
        size = rules.unit_size(target_type)
        if len(data) % size:
            raise ValueError("%d bytes are not whole %d-byte units"
                             % (len(data), size))
        units = len(data) // size
        chunk = rules.chunk_units(target_type, self._message_kib)
        for done in range(0, units, chunk):
            count = min(chunk, units - done)
            part = data[done * size:(done + count) * size]
            where = _ice.Wexen.MemoryLocation(rules.signed16(page),
                                              rules.signed32(addr + done))
            status, _ = self._proxy.MemoryWrite(
                where, rules.bytes_to_words(part), count)
            _check(status, "write")

    @_checked("reg")
    def reg(self, name, value=None):
        """Reads register `name` (unsigned 32-bit), or writes `value` to it."""
        status, register_id = self._proxy.GetRegisterId(name)
        _check(status, "register " + name)
        if value is not None:
            _check(self._proxy.RegisterWrite(register_id,
                                             rules.signed32(value)),
                   "register write " + name)
            return None
        status, read = self._proxy.RegisterRead(register_id)
        _check(status, "register read " + name)
        return read & 0xFFFFFFFF

    @_checked("pause")
    def pause(self):
        _check(self._proxy.TargetPause(), "pause")

    @_checked("resume")
    def resume(self):
        """Returns once the debugger's broker answered the pre-run and run
        events."""
        _check(self._proxy.TargetResume(), "resume")

    @_checked("load")
    def load(self, path):
        """Asks the debugger to load `path`, a file on its machine. The host
        reports no result; a completed download raises
        OnFileDownloadComplete."""
        _check(self._proxy.LoadOutFile(path), "load")

    @_checked("map")
    def map(self, first, second):
        """ModifyMemoryMap with the two addresses."""
        pair = _ice.Wexen.MemoryLocationPair(
            _ice.Wexen.MemoryLocation(0, rules.signed32(first)),
            _ice.Wexen.MemoryLocation(0, rules.signed32(second)))
        _check(self._proxy.ModifyMemoryMap(pair), "map")


def connect(label, config=None):
    """The CPU with `label` of the debugger that `config` (an Ice property
    file, default trace_client_config.txt) names in TargetAdapterFactory.Proxy.
    """
    comm = _ice.communicator(config)
    try:
        return _open(comm, label, config)
    except BaseException:
        comm.destroy()
        raise


def _open(comm, label, config):
    base = _ice.configured_proxy(comm, "TargetAdapterFactory.Proxy", config)
    with _translated("connect", label):
        factory = _ice.Wexen.TargetAdapterICEFactoryPrx.checkedCast(base)
        if factory is None:
            raise Error("TargetAdapterFactory.Proxy names no factory")
        proxy = factory.GetTargetAdapter(label)
    if proxy is None:  # an unknown label gives a null proxy, not an exception
        raise NoSuchCpu("no CPU has the label %s" % label)
    return Cpu(comm, proxy, label)
