#!/usr/bin/python3
"""A trace tool in Python: a Karvel peer built from Ice for Python and the
installed Slice files alone, with nothing of the C++ library.

Usage: trace_tool.py [--config FILE] [--slice DIR] [--cpu LABEL] COMMAND

Commands:
  info                  label, processor id, target type, silicon revision
  read ADDR LEN [PAGE]  LEN target units from ADDR, one 32-bit word a column
  write ADDR WORD...    32-bit words from ADDR (signed or unsigned)
  reg NAME [VALUE]      reads a register, or writes VALUE and reads it back
  pause | resume        run control
  events [COUNT]        serves a TargetEventBroker on KarvelEvents.Endpoints
                        and prints one line per event, until COUNT events or
                        SIGINT/SIGTERM

The configuration is the debugger's trace_client_config.txt (default: the
one in the current directory). The Slice files are looked for in --slice,
$KARVEL_SLICE_DIR, then beside this script in the installed layout
(share/karvel/slice). The rules it follows are in docs/wire.md.

Exit status: 0 success, 2 bad command line, 3 no configuration file, 4 the
debugger (or the broker's endpoint) cannot be reached, 5 no CPU with that
label or the CPU was withdrawn, 6 the target refused the operation.
"""

import argparse
import os
import signal
import sys
import threading

import Ice


def find_slice_dir(given):
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (given, os.environ.get("KARVEL_SLICE_DIR"),
                      os.path.join(here, "..", "..", "slice"),
                      "/usr/share/karvel/slice"):
        if candidate and os.path.isfile(
                os.path.join(candidate, "TargetAdapterICE.ice")):
            return candidate
    sys.exit("trace_tool: no TargetAdapterICE.ice found; give --slice DIR")


# The modules Orvo.Mek.Wexen and Orvo.Mek.Trace exist only once the Slice
# files are loaded, so the functions below import them where they use them.
def load_slice(slice_dir):
    ice_slice = Ice.getSliceDir() or "/usr/share/ice/slice"
    for name in ("TargetAdapterICE.ice", "TargetEventBroker.ice"):
        Ice.loadSlice("", ["-I" + ice_slice, os.path.join(slice_dir, name)])


def number(text):
    return int(text, 0)


def signed_word(value):
    # Words travel as Slice int: signed 32-bit. 0xdeadbeef goes as -559038737.
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("%#x does not fit 32 bits" % value)
    return value - 0x100000000 if value > 0x7FFFFFFF else value


def signed_page(value):
    # The page travels as a Slice short; the host sees it unsigned again.
    if not -0x8000 <= value <= 0xFFFF:
        raise argparse.ArgumentTypeError("%#x does not fit 16 bits" % value)
    return value - 0x10000 if value > 0x7FFF else value


def word(text):
    return signed_word(number(text))


def length(text):
    value = number(text)
    if not -0x80000000 <= value <= 0x7FFFFFFF:
        raise argparse.ArgumentTypeError("%d does not fit a Slice int" % value)
    return value


def page(text):
    return signed_page(number(text))


def unit_size(type_code):
    # Bytes per target unit, from the family in the type code's first two
    # digits.
    divisor = 100 if type_code < 10000 else 1000
    family = (type_code & 0xFFFFFFFF) // divisor
    if family in (93, 97):
        return 4
    if family in (86, 87, 88):
        return 2
    return 1


def transfer_words(type_code, length):
    # Lengths count units; a transfer is at least one word, whole words.
    size = max(length * unit_size(type_code), 4)
    return (size + 3) // 4


def communicator_from(config):
    if not os.path.isfile(config):
        print("trace_tool: no %s here; copy the debugger's sample into this "
              "directory or give --config" % config, file=sys.stderr)
        sys.exit(3)
    init = Ice.InitializationData()
    init.properties = Ice.createProperties()
    # Ice 3.7 defaults to encoding 1.1; Karvel's peers speak 1.0.
    init.properties.setProperty("Ice.Default.EncodingVersion", "1.0")
    init.properties.load(config)
    return Ice.initialize(init)


def open_cpu(communicator, label):
    import Orvo.Mek.Wexen as Wexen
    base = communicator.propertyToProxy("TargetAdapterFactory.Proxy")
    if base is None:
        print("trace_tool: TargetAdapterFactory.Proxy is not set",
              file=sys.stderr)
        sys.exit(3)
    factory = Wexen.TargetAdapterICEFactoryPrx.checkedCast(base)
    if factory is None:
        print("trace_tool: TargetAdapterFactory.Proxy names no factory",
              file=sys.stderr)
        sys.exit(4)
    cpu = factory.GetTargetAdapter(label)
    if cpu is None:  # an unknown label gives a null proxy, not an exception
        print("trace_tool: no CPU has the label %s" % label, file=sys.stderr)
        sys.exit(5)
    return cpu


def check(status, what):
    if status != 0:
        print("trace_tool: %s: the target refused (status %d)" % (what, status),
              file=sys.stderr)
        sys.exit(6)


def info(cpu, args):
    _, label = cpu.GetLabel()
    _, processor_id = cpu.GetProcessorID()
    _, target_type = cpu.GetType()
    _, revision = cpu.GetSiliconRevision()
    _, simulator = cpu.IsSimulator()
    print("label %s" % label)
    print("processor id 0x%08x" % (processor_id & 0xFFFFFFFF))
    print("target type %d" % target_type)
    print("silicon revision %d" % revision)
    print("simulator %s" % ("yes" if simulator else "no"))


def read(cpu, args):
    import Orvo.Mek.Wexen as Wexen
    _, target_type = cpu.GetType()
    where = Wexen.MemoryLocation(args.page, args.addr)
    status, words, _ = cpu.MemoryRead(where, args.len)
    check(status, "read")
    # The reply holds whole words; keep those the length covers.
    words = words[:transfer_words(target_type, args.len)]
    print("0x%08x: %s" % (args.addr & 0xFFFFFFFF,
                          " ".join("%08x" % (w & 0xFFFFFFFF) for w in words)))


def write(cpu, args):
    import Orvo.Mek.Wexen as Wexen
    _, target_type = cpu.GetType()
    units = len(args.words) * (4 // unit_size(target_type))
    where = Wexen.MemoryLocation(0, args.addr)
    status, _ = cpu.MemoryWrite(where, args.words, units)
    check(status, "write")
    print("wrote %d word(s), %d unit(s), at 0x%08x"
          % (len(args.words), units, args.addr & 0xFFFFFFFF))


def reg(cpu, args):
    status, register_id = cpu.GetRegisterId(args.name)
    check(status, "register " + args.name)
    if args.value is not None:
        check(cpu.RegisterWrite(register_id, args.value), "register write")
    status, value = cpu.RegisterRead(register_id)
    check(status, "register read")
    print("%s = 0x%08x" % (args.name, value & 0xFFFFFFFF))


def pause(cpu, args):
    check(cpu.TargetPause(), "pause")
    print("paused")


def resume(cpu, args):
    # Returns once the debugger's broker answered the pre-run and run events.
    check(cpu.TargetResume(), "resume")
    print("resumed")


def events(communicator, count):
    import Orvo.Mek.Trace as Trace
    endpoints = communicator.getProperties().getProperty(
        "KarvelEvents.Endpoints")
    if not endpoints:
        print("trace_tool: KarvelEvents.Endpoints is not set", file=sys.stderr)
        sys.exit(3)
    printing = threading.Lock()
    seen = [0]

    def report(*fields):
        with printing:
            print(" ".join(fields), flush=True)
            seen[0] += 1
            if count and seen[0] >= count:
                communicator.shutdown()

    class Broker(Trace.TargetEventBroker):
        # OnTargetPreRun and OnTargetRun hold the debugger's thread until
        # they return, so every operation answers at once.
        def OnFileDownloadComplete(self, target, file_name, current=None):
            report("OnFileDownloadComplete", target, file_name)

    for name in ("OnPreConnect", "OnConnect", "OnPreDisconnect",
                 "OnDisconnect", "OnTargetHalt", "OnBreakpointHit",
                 "OnTargetPreRun", "OnTargetRun", "OnChangedPC"):
        setattr(Broker, name,
                lambda self, target, current=None, name=name:
                report(name, target))

    # One dispatch thread: events print in the order the debugger sent them.
    communicator.getProperties().setProperty("TraceToolEvents.ThreadPool.Size",
                                             "1")
    try:
        adapter = communicator.createObjectAdapterWithEndpoints(
            "TraceToolEvents", endpoints)
    except Ice.SocketException as failure:
        print("trace_tool: cannot listen on %s: %s"
              % (endpoints, failure.ice_id()), file=sys.stderr)
        sys.exit(4)
    adapter.add(Broker(), Ice.stringToIdentity("TargetEventBroker"))
    adapter.activate()
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, lambda *_: communicator.shutdown())
    print("trace_tool: listening on %s" % endpoints, flush=True)
    communicator.waitForShutdown()


def parse(argv):
    parser = argparse.ArgumentParser(prog="trace_tool.py")
    parser.add_argument("--config", default="trace_client_config.txt")
    parser.add_argument("--slice", help="directory of the Karvel Slice files")
    parser.add_argument("--cpu", default="CPU_1", help="CPU label")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("info").set_defaults(run=info)
    p = commands.add_parser("read")
    p.add_argument("addr", type=word)
    p.add_argument("len", type=length)
    p.add_argument("page", type=page, nargs="?", default=0)
    p.set_defaults(run=read)
    p = commands.add_parser("write")
    p.add_argument("addr", type=word)
    p.add_argument("words", type=word, nargs="+")
    p.set_defaults(run=write)
    p = commands.add_parser("reg")
    p.add_argument("name")
    p.add_argument("value", type=word, nargs="?")
    p.set_defaults(run=reg)
    commands.add_parser("pause").set_defaults(run=pause)
    commands.add_parser("resume").set_defaults(run=resume)
    p = commands.add_parser("events")
    p.add_argument("count", type=number, nargs="?", default=0)
    return parser.parse_args(argv)


def main(argv):
    args = parse(argv)
    load_slice(find_slice_dir(args.slice))
    with communicator_from(args.config) as communicator:
        try:
            if args.command == "events":
                events(communicator, args.count)
            else:
                args.run(open_cpu(communicator, args.cpu), args)
        except Ice.ObjectNotExistException:
            # A CPU withdrawn by the debugger no longer exists.
            print("trace_tool: %s was withdrawn" % args.cpu, file=sys.stderr)
            return 5
        except (Ice.SocketException, Ice.DNSException,
                Ice.TimeoutException) as failure:
            # Refused, lost, or out of Ice.Default.InvocationTimeout.
            print("trace_tool: cannot reach the debugger: %s"
                  % failure.ice_id(), file=sys.stderr)
            return 4
        except Ice.MemoryLimitException:
            print("trace_tool: the transfer is larger than Ice.MessageSizeMax "
                  "allows; raise it (KiB) on both sides", file=sys.stderr)
            return 6
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
