#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A trace tool in Python on the karvel package (python3 -m karvel is the
package's own command line; this shows the API).

Usage: trace_tool.py [--config FILE] [--cpu LABEL] COMMAND

  info | read ADDR LEN [PAGE] | write ADDR WORD... | reg NAME [VALUE]
  pause | resume | events [COUNT] [--topic NAME]

Exit status: 0 success, 2 bad command line, 3 configuration, 4 the debugger
(or the broker's endpoint) cannot be reached, 5 no CPU with that label or
the CPU was withdrawn, 6 the target refused the operation.
"""

import argparse
import os
import signal
import sys

try:
    import karvel
except ImportError:
    # Installed under a prefix other than /usr: the package is in its
    # lib/python3/dist-packages, four levels up from share/karvel/examples.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(
        __file__)), "..", "..", "..", "..", "lib", "python3", "dist-packages"))
    import karvel

EXIT = [(karvel.ConfigError, 3), (karvel.UnreachableError, 4),
        (karvel.NoSuchCpu, 5), (karvel.WithdrawnError, 5), (karvel.Error, 6)]


def words_of(data):
    data += b"\0" * (-len(data) % 4)
    return [int.from_bytes(data[i:i + 4], "little")
            for i in range(0, len(data), 4)]


def run(cpu, args):
    if args.command == "info":
        about = cpu.info()
        print("label %s\nprocessor id 0x%08x\ntarget type %d\n"
              "silicon revision %d\nsimulator %s" % (
                  about.label, about.processor_id, about.target_type,
                  about.silicon_revision, "yes" if about.simulator else "no"))
    elif args.command == "read":
        words = words_of(cpu.read(args.addr, args.len, page=args.page))
        print("0x%08x: %s" % (args.addr, " ".join("%08x" % w for w in words)))
    elif args.command == "write":
        data = b"".join((w & 0xFFFFFFFF).to_bytes(4, "little")
                        for w in args.words)
        cpu.write(args.addr, data)
        print("wrote %d word(s), %d unit(s), at 0x%08x" % (
            len(args.words), len(data) // cpu.info().unit_size, args.addr))
    elif args.command == "reg":
        if args.value is not None:
            cpu.reg(args.name, args.value)
        print("%s = 0x%08x" % (args.name, cpu.reg(args.name)))
    elif args.command == "pause":
        cpu.pause()
        print("paused")
    elif args.command == "resume":
        cpu.resume()  # returns once the broker answered PreRun and Run
        print("resumed")


def events(args):
    # SIGTERM ends the loop as SIGINT does: the stream closes on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with karvel.events(config=args.config, topic=args.topic) as stream:
        print("trace_tool: listening on %s" % stream.endpoints, flush=True)
        for seen, event in enumerate(stream, 1):
            print(" ".join(filter(None, (event.name, event.target,
                                         event.file))), flush=True)
            if seen == args.count:
                break


def parse(argv):
    number = lambda text: int(text, 0)  # noqa: E731
    parser = argparse.ArgumentParser(prog="trace_tool.py")
    parser.add_argument("--config", default="trace_client_config.txt")
    parser.add_argument("--cpu", default="CPU_1", help="CPU label")
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("info", "pause", "resume"):
        commands.add_parser(name)
    p = commands.add_parser("read")
    p.add_argument("addr", type=number)
    p.add_argument("len", type=number)
    p.add_argument("page", type=number, nargs="?", default=0)
    p = commands.add_parser("write")
    p.add_argument("addr", type=number)
    p.add_argument("words", type=number, nargs="+")
    p = commands.add_parser("reg")
    p.add_argument("name")
    p.add_argument("value", type=number, nargs="?")
    p = commands.add_parser("events")
    p.add_argument("count", type=number, nargs="?", default=0)
    p.add_argument("--topic", help="subscribe to this IceStorm topic")
    return parser.parse_args(argv)


def main(argv):
    args = parse(argv)
    try:
        if args.command == "events":
            events(args)
        else:
            with karvel.connect(args.cpu, config=args.config) as cpu:
                run(cpu, args)
    except karvel.Error as failure:
        print("trace_tool: %s" % failure, file=sys.stderr)
        return next(code for kind, code in EXIT if isinstance(failure, kind))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
