# SPDX-License-Identifier: MIT
"""One remote CPU of a debugger, reached through its TargetAdapterICE
object, and the listing of the CPUs a debugger publishes."""

import array
import contextlib
import dataclasses
import functools
import weakref

# Through _ice, which says how to get Ice for Python when it is missing.
from karvel import _ice, grid, names, rules
from karvel._ice import Ice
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

    @property
    def processor_id_fields(self):
        """The packed processor id's three fields (high, middle, low)."""
        return rules.decompose_processor_id(self.processor_id)


@dataclasses.dataclass(frozen=True)
class PublishedCpu:
    """One CPU of a debugger's listing, as its host reports it now. `busy`:
    a host call into the CPU was running, so the values are those its host
    gave before; None where it has given none yet."""
    label: str
    cpu_id: int
    target_type: int
    simulator: bool
    busy: bool = False
    # In an IceGrid lab: the adapter id of the debugger that publishes it,
    # which picks it as "DEBUGGER/LABEL"; "" for a debugger named directly.
    debugger: str = ""


_Location = _ice.Wexen.MemoryLocation

# What a peer without the typed facet answers: Ice's reply for a facet it
# does not serve, for an operation its servant there lacks, or, through a
# servant locator that knows only the CPU's own object, for no object.
FACET_MISSING = (Ice.FacetNotExistException, Ice.OperationNotExistException,
                 Ice.ObjectNotExistException)


def _karvel_error(failure, operation, label):
    """The karvel error for an Ice failure of one operation."""
    if isinstance(failure, Ice.ObjectNotExistException):
        return WithdrawnError("%s: %s was withdrawn" % (operation, label))
    if isinstance(failure, Ice.MemoryLimitException):
        return TransferTooLarge(
            "%s: a message exceeded Ice.MessageSizeMax; raise it (KiB) on "
            "both sides" % operation)
    if isinstance(failure, Ice.ConnectTimeoutException):
        return UnreachableError(
            "%s: no Ice answer within Ice.Override.ConnectTimeout: something "
            "that does not speak Ice holds the port" % operation)
    if isinstance(failure, Ice.NotRegisteredException):
        return UnreachableError(
            "%s: no debugger runs under the adapter id %s that the IceGrid "
            "registry knows (start that debugger)" % (operation, failure.id))
    if isinstance(failure, Ice.ConnectionRefusedException):
        return UnreachableError("%s: cannot reach the debugger: nothing is "
                                "listening" % operation)
    if isinstance(failure, _ice.UNREACHABLE):
        return UnreachableError("%s: cannot reach the debugger: %s" % (
            operation, failure.ice_id()))
    if isinstance(failure, UnicodeEncodeError):
        # Ice for Python sends every Slice string as UTF-8 text.
        return Error("%s: a text given is not UTF-8 (a label with bytes no "
                     "debugger's CPU can be found by from Python)" % operation)
    return Error("%s: %s" % (operation, failure.ice_id()))


def _raised(failure, operation, label):
    error = _karvel_error(failure, operation, label)
    error.operation = operation
    return error


@contextlib.contextmanager
def _translated(operation, label):
    """Turns the Ice failures of one operation into karvel errors."""
    try:
        yield
    except (Ice.Exception, UnicodeEncodeError) as failure:
        raise _raised(failure, operation, label) from None


def _checked(operation):
    """A method whose Ice failures raise karvel errors."""
    def wrap(method):
        @functools.wraps(method)
        def call(self, *args, **kwargs):
            try:
                return method(self, *args, **kwargs)
            except (Ice.Exception, UnicodeEncodeError) as failure:
                raise _raised(failure, operation, self._label) from None
        return call
    return wrap


def _text_reply(call, operation):
    """The reply of `call`, one carrying text, asked synchronously: Ice for
    Python cannot complete an asynchronous call whose text is not UTF-8, and
    the synchronous one fails with whatever the decoding left behind."""
    try:
        return call()
    except (UnicodeError, SystemError, AttributeError):
        raise Error("%s: the debugger sent text that is not UTF-8 (a label "
                    "of its host's)" % operation, -1, operation) from None


def _check(status, operation):
    if status != 0:
        raise TargetError("%s: the target refused (status %d)" % (
            operation, status), status, operation)


class Cpu:
    """A CPU found by its label. read() and write() count target units;
    memory is exchanged as bytes in address order, each unit little-endian.
    read8/16/32 and write8/16/32 take byte addresses, as pyOCD and gdb do.
    Use it as a context manager, or call close(); a Cpu that is dropped
    unclosed gives its share of the communicator back too."""

    def __init__(self, proxy, label, communicator, release):
        """`release` gives back this CPU's use of `communicator`."""
        self._closed = weakref.finalize(self, release)
        self._proxy = proxy
        self._typed = _ice.Wexen.TypedMemoryPrx.uncheckedCast(
            proxy, names.TYPED_FACET)
        self._typed_missing = False
        self._label = label
        # This side's message limit in KiB, as Ice reads it (0: none).
        self._message_kib = communicator.getProperties() \
            .getPropertyAsIntWithDefault("Ice.MessageSizeMax", 1024)
        try:
            self._info, self._type = self._read_info()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Gives this CPU's share of the communicator back, which ends it
        when no other CPU of the same configuration uses it; the object is
        unusable after."""
        self._closed()

    @property
    def proxy(self):
        """The TargetAdapterICE proxy, for calls the package does not wrap."""
        return self._proxy

    @_checked("info")
    def _read_info(self):
        # Every request goes out before any reply is awaited: one round trip.
        asked = _ice.start_all(self._proxy.GetProcessorIDAsync,
                               self._proxy.GetProcessorTypeAsync,
                               self._proxy.GetTypeAsync,
                               self._proxy.GetSiliconRevisionAsync,
                               self._proxy.IsSimulatorAsync)
        label = _text_reply(self._proxy.GetLabel, "info")[1]
        answers = [_ice.wait(future) for future in asked]
        processor_id, processor_type, target_type, revision, simulator = [
            value for _, value in answers]
        # A refused query leaves no type to size reads by until one answers.
        known = None if rules.type_refused(answers[2][0], target_type) \
            else target_type
        return CpuInfo(label, processor_id & rules.UINT32_MAX, processor_type,
                       target_type, revision, bool(simulator)), known

    def info(self):
        """The CpuInfo read at connect()."""
        return self._info

    @_checked("type")
    def target_type(self):
        """The target type asked afresh."""
        status, target_type = self._proxy.GetType()
        if rules.type_refused(status, target_type):
            _check(status, "type")
        self._type = target_type
        return target_type

    def read(self, addr, units, page=0, wrap=False):
        """`units` units from unit address `addr`, as bytes (units × unit
        size of them). A range past 0xffffffff raises ValueError unless
        `wrap`."""
        # The common case, checked inline and read in one call of the typed
        # facet: a small read is worth little more than its round trip, so
        # this path makes as few Python calls as it can.
        known = self._type
        if (type(addr) is int and type(units) is int  # noqa: E721
                and type(page) is int and 0 <= addr <= 0xFFFFFFFF  # noqa
                and 0 <= page <= 0xFFFF and known is not None
                and not self._typed_missing
                and 0 <= units <= rules.chunk_units(known, self._message_kib)
                and addr + units <= 0x100000000):
            where = _Location(page - 0x10000 if page > 0x7FFF else page,
                              addr - 0x100000000 if addr > 0x7FFFFFFF
                              else addr)
            try:
                status, target_type, words, _ = self._typed.MemoryReadTyped(
                    where, units)
            except FACET_MISSING:
                self._typed_missing = True
                return self._read_units(addr, units, page, wrap)
            except (Ice.Exception, UnicodeEncodeError) as failure:
                raise _raised(failure, "read", self._label) from None
            if (status == 0 and target_type == known
                    and type(words) is array.array  # noqa: E721
                    and array_little_endian):
                # The words, as machine ints, are the units' bytes already.
                data = words.tobytes()
                wanted = units * rules.unit_size(known)
                # Whole words of at least the units: all the words needed.
                if len(data) == wanted:
                    return data
                if len(data) > wanted:
                    return data[:wanted]
            with _translated("read", self._label):
                return self._taken(status, status, target_type, words, units)
        return self._read_units(addr, units, page, wrap)

    @_checked("read")
    def _read_units(self, addr, units, page, wrap):
        addr = rules.check_address(addr)
        where_page = rules.check_page(page)
        units = rules.check_range(addr, units, wrap)
        parts = []
        done = 0
        while done < units:
            size_type = self._type if self._type is not None else 0
            count = min(rules.chunk_units(size_type, self._message_kib),
                        units - done)
            where = _Location(where_page, rules.signed32(addr + done))
            parts.append(self._read_call(where, count))
            done += count
        return parts[0] if len(parts) == 1 else b"".join(parts)

    def _read_call(self, where, units):
        # Synchronous calls: an asynchronous one's reply reaches Python on
        # an Ice thread and costs two more thread switches, which doubles a
        # small read.
        if not self._typed_missing:
            try:
                status, target_type, words, _ = self._typed.MemoryReadTyped(
                    where, units)
                return self._taken(status, status, target_type, words, units)
            except FACET_MISSING:
                self._typed_missing = True
        # The transfer does not depend on the type, so both requests go out
        # before either reply is awaited: one round trip, not two. The type's
        # reply is in by the time the transfer's is.
        [asked] = _ice.start_all(self._proxy.GetTypeAsync)
        status, words, _ = self._proxy.MemoryRead(where, units)
        type_status, target_type = _ice.wait(asked)
        return self._taken(type_status, status, target_type, words, units)

    def _taken(self, type_status, status, target_type, words, units):
        """The bytes of a read's reply, bounded by the type that came with
        it, or by the one last reported when the query was refused."""
        if rules.type_refused(type_status, target_type):
            if self._type is None:
                raise TargetError("read: the type query was refused (status "
                                  "%d) and no type is known" % type_status,
                                  type_status, "read")
            target_type = self._type
        if status:
            _check(status, "read")
        self._type = target_type
        size = rules.unit_size(target_type)
        # Keep the words the type's transfer size covers, nothing beyond; a
        # successful read always carries them all.
        needed = rules.transfer_words(target_type, units)
        if len(words) < needed:
            raise Error("read: %d word(s) came for %d" % (len(words), needed),
                        -1, "read")
        if type(words) is array.array and array_little_endian:  # noqa: E721
            # The typed facet's words arrive as one block of machine ints,
            # which are the units' bytes already.
            data = words.tobytes()
            return data if len(data) == units * size else data[:units * size]
        return rules.words_to_bytes(words, units, size)

    @_checked("write")
    def write(self, addr, data, page=0, wrap=False):
        """Writes `data`, whole units of the CPU's unit size, from unit
        address `addr`. A range past 0xffffffff raises ValueError unless
        `wrap`."""
        addr = rules.check_address(addr)
        where_page = rules.check_page(page)
        try:
            data = memoryview(data).cast("B")
        except TypeError:
            data = memoryview(bytes(data))
        if self._type is None:
            self.target_type()
        try:
            self._write_all(addr, data, where_page, wrap, self._type)
        except _TypeChanged as changed:
            if changed.done:
                raise TargetError(
                    "write: the target type changed to %d after %d unit(s); "
                    "the rest is not written" % (changed.found, changed.done),
                    -1, "write") from None
            # Nothing was written: the bytes are sized by the new type.
            self._write_all(addr, data, where_page, wrap, changed.found)

    def _write_all(self, addr, data, page, wrap, target_type):
        size = rules.unit_size(target_type)
        if len(data) % size:
            raise ValueError("%d bytes are not whole %d-byte units"
                             % (len(data), size))
        units = rules.check_range(addr, len(data) // size, wrap)
        chunk = rules.chunk_units(target_type, self._message_kib)
        for done in range(0, units, chunk):
            count = min(chunk, units - done)
            where = _Location(page,
                                              rules.signed32(addr + done))
            part = data[done * size:(done + count) * size]
            found = self._write_call(where, part, count, target_type)
            if found != target_type:
                raise _TypeChanged(done, found)

    def _write_call(self, where, part, units, target_type):
        """One call's write of `units` sized by `target_type`; the type the
        target has, which differs when nothing was written for it."""
        words = _words(part)
        if not self._typed_missing:
            try:
                status, found, _ = self._typed.MemoryWriteTyped(
                    where, target_type, words, units)
            except FACET_MISSING:
                self._typed_missing = True
            else:
                # Only a changed type refuses so; a host's own status of
                # the same value comes with the type the write was sized by.
                if (status == _ice.Wexen.MemoryTypeChanged
                        and found != target_type):
                    self._type = found
                    return found
                _check(status, "write")
                return target_type
        # Without the facet the type is asked first: it sizes the words.
        found = self.target_type()
        if found != target_type:
            return found
        status, _ = self._proxy.MemoryWrite(where, words, units)
        _check(status, "write")
        return target_type

    def read8(self, addr, page=0):
        """The byte at byte address `addr`."""
        return self._read_width(addr, 1, page)

    def read16(self, addr, page=0):
        """The little-endian 16-bit value at byte address `addr` (even)."""
        return self._read_width(addr, 2, page)

    def read32(self, addr, page=0):
        """The little-endian 32-bit value at byte address `addr` (a multiple
        of 4)."""
        return self._read_width(addr, 4, page)

    def write8(self, addr, value, page=0):
        """Writes one byte at byte address `addr`. On a CPU of 2- or 4-byte
        units the unit holding it is read and written back."""
        self._write_width(addr, 1, value, page)

    def write16(self, addr, value, page=0):
        self._write_width(addr, 2, value, page)

    def write32(self, addr, value, page=0):
        self._write_width(addr, 4, value, page)

    def _byte_range(self, addr, width):
        """The units holding `width` bytes from byte address `addr`: the
        first unit, how many, and the offset of `addr` in the first."""
        size = self._info.unit_size
        addr = rules.check_int("byte address", addr, 0,
                               (rules.UINT32_MAX + 1) * size - width)
        if addr % width:
            raise ValueError("byte address 0x%x is not aligned to %d bytes"
                             % (addr, width))
        first = addr // size
        last = (addr + width - 1) // size
        return first, last - first + 1, addr - first * size

    def _read_width(self, addr, width, page):
        first, units, offset = self._byte_range(addr, width)
        data = self.read(first, units, page=page)
        return int.from_bytes(data[offset:offset + width], "little")

    def _write_width(self, addr, width, value, page):
        first, units, offset = self._byte_range(addr, width)
        bits = 8 * width
        value = rules.check_int("value", value, -(1 << (bits - 1)),
                                (1 << bits) - 1) & ((1 << bits) - 1)
        new = value.to_bytes(width, "little")
        size = self._info.unit_size
        if offset == 0 and width % size == 0:
            self.write(first, new, page=page)
            return
        # Less than a whole unit: the rest of it is kept as it is.
        unitbytes = bytearray(self.read(first, units, page=page))
        unitbytes[offset:offset + width] = new
        self.write(first, bytes(unitbytes), page=page)

    @_checked("reg")
    def reg(self, name, value=None):
        """Reads register `name` (unsigned 32-bit), or writes `value` (signed
        or unsigned 32-bit) to it."""
        if value is not None:
            value = rules.check_word("value", value)
        status, register_id = self._proxy.GetRegisterId(name)
        _check(status, "register " + name)
        if value is not None:
            _check(self._proxy.RegisterWrite(register_id, value),
                   "register write " + name)
            return None
        status, read = self._proxy.RegisterRead(register_id)
        _check(status, "register read " + name)
        return read & rules.UINT32_MAX

    @_checked("regs")
    def regs(self, candidates=None):
        """{name: id} of the registers the CPU knows among `candidates`
        (default: karvel-sim's names), in their order. The host interface
        has no listing of its own, so each name is asked for; the questions
        go out together."""
        candidates = list(names.REGISTERS if candidates is None
                          else candidates)
        asked = _ice.start_all(*[functools.partial(
            self._proxy.GetRegisterIdAsync, n) for n in candidates])
        found = {}
        for name, future in zip(candidates, asked):
            status, register_id = _ice.wait(future)
            if status == 0:
                found[name] = register_id
        return found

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
        """ModifyMemoryMap with the two addresses (signed or unsigned
        32-bit)."""
        pair = _ice.Wexen.MemoryLocationPair(
            _Location(0, rules.check_word("first", first)),
            _Location(0, rules.check_word("second", second)))
        _check(self._proxy.ModifyMemoryMap(pair), "map")


class _TypeChanged(Exception):
    def __init__(self, done, found):
        super().__init__()
        self.done, self.found = done, found


# Ice marshals a buffer of ints as it lies in memory, which is the wire's
# order only on a little-endian machine.
array_little_endian = array.array("i", [1]).tobytes()[0] == 1


def _words(data):
    """`data` (a byte view of whole units) as the words Ice sends: in place
    when they fill whole words, else copied and zero-padded."""
    if not array_little_endian:
        return rules.bytes_to_words(data)
    if len(data) % 4 == 0:
        return data.cast("i")
    padded = bytearray(len(data) + (-len(data) % 4))
    padded[:len(data)] = data
    return memoryview(padded).cast("i")


def connect(label, config=None, endpoint=None, debugger=None):
    """The CPU with `label` of the debugger that `config` (an Ice property
    file, default trace_client_config.txt) names in
    TargetAdapterFactory.Proxy, or at `endpoint` (HOST:PORT or Ice endpoint
    text), which goes over the file's and needs no file. In an IceGrid lab
    (a file with Ice.Default.Locator and no factory), `debugger` is the
    adapter id of the debugger to reach; without it, the one that publishes
    `label`, which may be DEBUGGER/LABEL. Every CPU of one configuration
    shares one communicator."""
    if debugger is None and endpoint is None:
        debugger, label = _grid_choice(config, label)
    elif debugger and label.startswith(debugger + "/"):
        label = label[len(debugger) + 1:]
    source = _ice.Source(config, endpoint, debugger)
    key, comm = _ice.acquire(source)
    released = []

    def release():
        if not released:
            released.append(True)
            _ice.release(key)

    try:
        proxy = _lookup(comm, label, source)
        return Cpu(proxy, label, comm, release)
    except BaseException:
        release()
        raise


def _grid_choice(config, label):
    """(debugger, its label) for `label` in a grid; (None, label) when the
    configuration names its factory."""
    source = _ice.Source(config)
    key, comm = _ice.acquire(source)
    try:
        if not grid.uses_grid(comm):
            return None, label
        listed = {}
        for name, factory in grid.factories(comm, "connect"):
            try:
                listed[name] = [cpu.label for cpu in _published(
                    _bounded(comm, factory), "connect", name)]
            except Error:
                listed[name] = []
        return grid.choose(listed, label, "connect")
    finally:
        _ice.release(key)


def _factory(comm, source, operation):
    base = _ice.configured_proxy(comm, names.FACTORY_PROXY_KEY, source.name)
    # The first call waits for the connection. Ice tries a connection that
    # timed out once more, so it is bounded by a second more than one
    # connection's bound, not two.
    bound = comm.getProperties().getPropertyAsIntWithDefault(
        "Ice.Override.ConnectTimeout", -1)
    first = base.ice_invocationTimeout(bound + 1000) if bound > 0 else base
    with _translated(operation, names.FACTORY):
        try:
            # A checked cast, asked asynchronously so that Ctrl-C ends its
            # wait.
            found = _ice.wait_for(lambda: first.ice_isAAsync(
                _ice.Wexen.TargetAdapterICEFactory.ice_staticId()))
        except Ice.InvocationTimeoutException:
            raise UnreachableError(
                "%s: no Ice answer within %d ms (Ice.Override.ConnectTimeout "
                "%d ms): something that does not speak Ice holds the port, or "
                "host calls hold every dispatch thread of the debugger"
                % (operation, bound + 1000, bound), -1, operation) from None
    if not found:
        raise Error("%s in %s names no factory" % (
            names.FACTORY_PROXY_KEY, source.name), -1, operation)
    return _ice.Wexen.TargetAdapterICEFactoryPrx.uncheckedCast(base)


def _lookup(comm, label, source):
    factory = _factory(comm, source, "connect")
    with _translated("connect", label):
        proxy = _ice.wait_for(lambda: factory.GetTargetAdapterAsync(label))
    if proxy is None:  # an unknown label gives a null proxy, not an exception
        raise NoSuchCpu("no CPU has the label %s" % label, -1, "connect")
    return proxy


def _bounded(comm, proxy):
    """`proxy` with each call bounded a second past the connect timeout:
    one debugger of a grid that does not answer holds up no listing."""
    bound = comm.getProperties().getPropertyAsIntWithDefault(
        "Ice.Override.ConnectTimeout", -1)
    return proxy.ice_invocationTimeout((bound if bound > 0 else 5000) + 1000)


def _published(factory, operation, debugger=""):
    """The CPUs the listing facet of `factory` names, as PublishedCpu."""
    listing = _ice.Listing.CpuListingPrx.uncheckedCast(
        factory, names.LISTING_FACET)
    try:
        with _translated(operation, names.FACTORY):
            # Over the connection the factory's check has made.
            return _listed(listing, operation, debugger)
    except Error as failure:
        if "FacetNotExist" not in str(failure):
            raise
        raise Error("%s: the debugger offers no listing of its CPUs "
                    "(facet %s); connect by label"
                    % (operation, names.LISTING_FACET), -1, operation) from None


def _grid_list(comm):
    """Every CPU of every debugger the registry knows. A debugger that does
    not answer raises UnreachableError naming it, with the others' CPUs in
    its `cpus`."""
    cpus, silent = [], []
    for name, factory in grid.factories(comm, "list"):
        try:
            cpus.extend(_published(_bounded(comm, factory), "list", name))
        except Error as failure:
            silent.append("%s (%s)" % (name, failure))
    if silent:
        error = UnreachableError("list: listed without %s"
                                 % ", ".join(silent), -1, "list")
        error.cpus = cpus
        raise error
    return cpus


def list_cpus(config=None, endpoint=None, debugger=None):
    """Every CPU the debugger publishes, in cpu id order, as PublishedCpu:
    from the listing facet of its factory. In an IceGrid lab (a file with
    Ice.Default.Locator and no factory), every CPU of every debugger the
    registry knows, by debugger, unless `debugger` names one."""
    source = _ice.Source(config, endpoint, debugger)
    key, comm = _ice.acquire(source)
    try:
        if grid.uses_grid(comm):
            return _grid_list(comm)
        return _published(_factory(comm, source, "list"), "list",
                          debugger or "")
    finally:
        _ice.release(key)


def _listed(listing, operation="list", debugger=""):
    """The listing as PublishedCpu, from the newest operation the debugger
    serves: an older one marks no CPU busy."""
    try:
        states = _text_reply(listing.ListStates, operation)
    except Ice.OperationNotExistException:
        return [PublishedCpu(c.label, c.cpuId, c.targetType, c.simulator,
                             debugger=debugger)
                for c in _text_reply(listing.List, operation)]
    listed = []
    for state in states:
        cpu, answered = state.listed.cpu, state.answered
        known = answered != _ice.Listing.Answered.NeverAnswered
        unread = (state.listed.labelState
                  == _ice.Listing.LabelState.LabelUnreadable)
        listed.append(PublishedCpu(
            None if unread and not known else cpu.label, cpu.cpuId,
            cpu.targetType if known else None,
            cpu.simulator if known else None,
            answered != _ice.Listing.Answered.AnsweredNow, debugger))
    return listed
