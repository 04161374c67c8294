# SPDX-License-Identifier: MIT
"""python3 -m karvel: a small command line for scripts.

    python3 -m karvel [--config FILE] [--cpu LABEL] info
    python3 -m karvel ... read ADDR UNITS [--page P]   hex, 4 words a line
    python3 -m karvel ... dump ADDR UNITS FILE [--page P]   raw units to FILE

Exit status as the C++ tools: 0 done, 1 file error, 2 bad command line,
3 configuration, 4 unreachable, 5 no CPU with that label (or withdrawn),
6 refused by the target, 7 larger than Ice.MessageSizeMax allows.
"""

import argparse
import sys

import karvel

EXIT = [(karvel.ConfigError, 3), (karvel.UnreachableError, 4),
        (karvel.NoSuchCpu, 5), (karvel.WithdrawnError, 5),
        (karvel.TransferTooLarge, 7), (karvel.Error, 6)]


def number(text):
    return int(text, 0)


def info(cpu, args):
    about = cpu.info()
    print("label %s" % about.label)
    print("processor id 0x%08x" % about.processor_id)
    print("processor type %d" % about.processor_type)
    print("target type %d" % about.target_type)
    print("silicon revision %d" % about.silicon_revision)
    print("simulator %s" % ("yes" if about.simulator else "no"))


def read(cpu, args):
    data = cpu.read(args.addr, args.units, page=args.page)
    for offset in range(0, len(data), 16):
        words = [data[i:i + 4][::-1].hex()
                 for i in range(offset, min(offset + 16, len(data)), 4)]
        print("0x%08x: %s" % ((args.addr + offset // cpu.info().unit_size)
                              & 0xFFFFFFFF, " ".join(words)))


def dump(cpu, args):
    data = cpu.read(args.addr, args.units, page=args.page)
    try:
        with open(args.file, "wb") as out:
            out.write(data)
    except OSError as failure:
        print("karvel: %s" % failure, file=sys.stderr)
        return 1
    print("dumped %d unit(s), %d byte(s), to %s"
          % (args.units, len(data), args.file))
    return 0


def parse(argv):
    parser = argparse.ArgumentParser(prog="python3 -m karvel")
    parser.add_argument("--config", default=None, help="Ice property file "
                        "(default trace_client_config.txt here)")
    parser.add_argument("--cpu", default="CPU_1", help="CPU label")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("info").set_defaults(run=info)
    for name, run in (("read", read), ("dump", dump)):
        p = commands.add_parser(name)
        p.add_argument("addr", type=number)
        p.add_argument("units", type=number)
        if name == "dump":
            p.add_argument("file")
        p.add_argument("--page", type=number, default=0)
        p.set_defaults(run=run)
    return parser.parse_args(argv)


def main(argv):
    args = parse(argv)
    try:
        with karvel.connect(args.cpu, config=args.config) as cpu:
            return args.run(cpu, args) or 0
    except karvel.Error as failure:
        print("karvel: %s" % failure, file=sys.stderr)
        return next(code for kind, code in EXIT if isinstance(failure, kind))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
