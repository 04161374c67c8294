# SPDX-License-Identifier: MIT
"""python3 -m karvel: a small command line for scripts.

    python3 -m karvel [--config FILE] [--connect ENDPOINT] [--cpu LABEL]
                      [--json] COMMAND
    list                                 every published CPU
    info                                 the CPU's description
    read ADDR UNITS [--page P] [--wrap]  hex, 4 words a line
    dump ADDR UNITS FILE [--page P] [--wrap]   raw units to FILE
    write ADDR VALUE... [--page P] [--wrap]    one unit per value
    reg NAME [VALUE]                     reads a register, or writes it

Exit status as the C++ tools: 0 done, 1 file error, 2 bad command line,
3 configuration (or no Ice for this Python), 4 unreachable, 5 no CPU with
that label (or withdrawn), 6 refused by the target, 7 larger than
Ice.MessageSizeMax allows, 130 interrupted.
"""

import argparse
import json
import sys

import karvel
from karvel import rules

EXIT = [(karvel.ConfigError, 3), (karvel.UnreachableError, 4),
        (karvel.NoSuchCpu, 5), (karvel.WithdrawnError, 5),
        (karvel.AmbiguousCpu, 2), (karvel.TransferTooLarge, 7),
        (karvel.Error, 6)]
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


def number(text):
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is no number (decimal or "
                                         "0x-hex)" % text) from None


def shown(text):
    """`text` with control characters escaped, so that a label cannot forge
    a line of output."""
    return "".join(c if c.isprintable() else
                   "\\x%02x" % ord(c) if ord(c) < 0x100 else
                   "\\u%04x" % ord(c) for c in text)


def emit(args, text, **fields):
    if args.json:
        print(json.dumps(fields, separators=(",", ":")))
    else:
        print(text)


def words_of(data):
    """The unsigned 32-bit words that carry `data`, the last zero-padded."""
    return [w & rules.UINT32_MAX for w in rules.bytes_to_words(data)]


def info(cpu, args):
    about = cpu.info()
    fields = about.processor_id_fields
    if args.json:
        emit(args, "", label=about.label, processorId=about.processor_id,
             high=fields.high, middle=fields.middle, low=fields.low,
             processorType=about.processor_type,
             targetType=about.target_type, unitSize=about.unit_size,
             siliconRevision=about.silicon_revision,
             simulator=about.simulator)
        return
    print("label %s" % shown(about.label))
    print("processor id 0x%08x (high %d, middle %d, low %d)" % (
        about.processor_id, fields.high, fields.middle, fields.low))
    print("processor type %d" % about.processor_type)
    print("target type %d, %d byte(s) a unit" % (about.target_type,
                                                 about.unit_size))
    print("silicon revision %d" % about.silicon_revision)
    print("simulator %s" % ("yes" if about.simulator else "no"))


def read(cpu, args):
    data = cpu.read(args.addr, args.units, page=args.page, wrap=args.wrap)
    size = cpu.info().unit_size
    if args.json:
        emit(args, "", address=args.addr & rules.UINT32_MAX, page=args.page,
             length=args.units, unitSize=size, words=words_of(data))
        return
    for offset in range(0, len(data), 16):
        words = [data[i:i + 4][::-1].hex()
                 for i in range(offset, min(offset + 16, len(data)), 4)]
        print("0x%08x: %s" % ((args.addr + offset // size)
                              & rules.UINT32_MAX, " ".join(words)))


def dump(cpu, args):
    data = cpu.read(args.addr, args.units, page=args.page, wrap=args.wrap)
    try:
        with open(args.file, "wb") as out:
            out.write(data)
    except OSError as failure:
        return fail(args, "%s" % failure, 1)
    emit(args, "dumped %d unit(s), %d byte(s), to %s"
         % (args.units, len(data), shown(args.file)),
         address=args.addr & rules.UINT32_MAX, page=args.page,
         units=args.units, bytes=len(data), file=args.file)
    return 0


def write(cpu, args):
    size = cpu.info().unit_size
    bits = 8 * size
    data = bytearray()
    for value in args.values:
        # Exactly one unit a value: one that does not fit is refused, never
        # cut or spread over the next unit.
        try:
            unit = rules.check_int("value", value, -(1 << (bits - 1)),
                                   (1 << bits) - 1)
        except ValueError:
            return fail(args, "value %s does not fit a %d-byte unit"
                        % (hex(value), size), EXIT_USAGE)
        data += (unit & ((1 << bits) - 1)).to_bytes(size, "little")
    cpu.write(args.addr, data, page=args.page, wrap=args.wrap)
    address = args.addr & rules.UINT32_MAX
    emit(args, "wrote %d unit(s) at 0x%08x page %d"
         % (len(args.values), address, args.page),
         address=address, page=args.page, units=len(args.values),
         unitSize=size,
         values=[v & ((1 << bits) - 1) for v in args.values])


def reg(cpu, args):
    if args.value is not None:
        cpu.reg(args.name, args.value)
    value = cpu.reg(args.name)
    signed = rules.signed32(value)
    emit(args, "%s = 0x%08x (%d)" % (shown(args.name), value, signed),
         register=args.name, value=value, signed=signed)


def listed_text(cpu):
    """One CPU's line, as karvel list prints it."""
    text = "%s  cpu id %d" % ("(label unknown)" if cpu.label is None
                              else shown(cpu.label), cpu.cpu_id)
    if cpu.target_type is not None:
        text += ", target type %d, simulator %s" % (
            cpu.target_type, "yes" if cpu.simulator else "no")
    if cpu.busy:
        text += (" (busy: a host call is running; %s)" % (
            "its host has not answered yet" if cpu.target_type is None
            else "as its host answered before"))
    return text


def list_cpus(args):
    try:
        cpus = karvel.list(config=args.config, endpoint=args.connect,
                           debugger=args.debugger)
    except karvel.UnreachableError as failure:
        # A grid's debuggers that answered are listed all the same.
        for cpu in getattr(failure, "cpus", ()):
            emit_cpu(args, cpu)
        raise
    for cpu in cpus:
        emit_cpu(args, cpu)


def emit_cpu(args, cpu):
    """One line of a listing; in a grid, labelled DEBUGGER/LABEL."""
    fields = {"debugger": cpu.debugger} if cpu.debugger else {}
    fields.update(label=cpu.label, cpuId=cpu.cpu_id,
                  targetType=cpu.target_type, simulator=cpu.simulator)
    if cpu.busy:
        fields["busy"] = True
    where = shown(cpu.debugger + "/") if cpu.debugger else ""
    emit(args, where + listed_text(cpu), **fields)


def fail(args, reason, status):
    print("karvel: %s" % reason, file=sys.stderr)
    if args.json:
        print(json.dumps({"error": reason, "exit": status},
                         separators=(",", ":")))
    return status


def add_connection_options(parser, default):
    """The options that may come before the command or after it."""
    parser.add_argument("--config", default=default, help="Ice property "
                        "file (default trace_client_config.txt here)")
    parser.add_argument("--connect", metavar="ENDPOINT", default=default,
                        help="the debugger's factory, HOST:PORT or Ice "
                        "endpoint text (sets TargetAdapterFactory.Proxy over "
                        "the file's; needs no file)")
    parser.add_argument("--debugger", metavar="ID", default=default,
                        help="in an IceGrid lab, the debugger registered "
                        "under this adapter id")
    parser.add_argument("--cpu", default=default,
                        help="CPU label (default CPU_1); in an IceGrid lab "
                        "DEBUGGER/LABEL picks one of several")
    parser.add_argument("--json", action="store_true", default=default,
                        help="one JSON object a line, errors too")


def parse(argv):
    parser = argparse.ArgumentParser(prog="python3 -m karvel")
    add_connection_options(parser, None)
    commands = parser.add_subparsers(dest="command", required=True)

    def add(name, run, text):
        command = commands.add_parser(name, help=text)
        # Given after the command, they override those given before it.
        add_connection_options(command, argparse.SUPPRESS)
        command.set_defaults(run=run)
        return command

    add("list", None, "every published CPU")
    add("info", info, "the CPU's description")
    for name, run, text in (
            ("read", read, "UNITS units from ADDR, four words a line"),
            ("dump", dump, "UNITS units from ADDR, raw, into FILE"),
            ("write", write, "one unit a VALUE from ADDR")):
        command = add(name, run, text)
        command.add_argument("addr", type=number, metavar="ADDR")
        if name == "write":
            command.add_argument("values", type=number, nargs="+",
                                 metavar="VALUE")
        else:
            command.add_argument("units", type=number, metavar="UNITS")
        if name == "dump":
            command.add_argument("file", metavar="FILE")
        command.add_argument("--page", type=number, default=0,
                             help="0 to 65535 (default 0)")
        command.add_argument("--wrap", action="store_true", default=False,
                             help="let the range run past 0xffffffff to 0")
    command = add("reg", reg, "reads register NAME, or writes VALUE to it")
    command.add_argument("name", metavar="NAME")
    command.add_argument("value", type=number, nargs="?", default=None,
                         metavar="VALUE")
    args = parser.parse_args(argv)
    args.cpu = args.cpu or "CPU_1"
    args.json = bool(args.json)
    return args


def run(args):
    if args.command == "list":
        list_cpus(args)
        return 0
    with karvel.connect(args.cpu, config=args.config, endpoint=args.connect,
                        debugger=args.debugger) as cpu:
        return args.run(cpu, args) or 0


def main(argv):
    args = parse(argv)
    try:
        return run(args)
    except karvel.Error as failure:
        return fail(args, str(failure), next(
            code for kind, code in EXIT if isinstance(failure, kind)))
    except ValueError as failure:
        return fail(args, str(failure), EXIT_USAGE)
    except KeyboardInterrupt:
        return fail(args, "interrupted", EXIT_INTERRUPTED)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
