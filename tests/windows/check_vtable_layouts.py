# SPDX-License-Identifier: MIT
"""The host classes' tables, as clang lays them out for the MSVC C++ ABI
(Visual Studio's hosts) and for the GNU one (mingw-w64, the DLL built
here), compared with the binary contract and with each other; and the
library's MSVC-layout receiver, as gcc's ABI lays it out, against MSVC's
table of TargetAdapterEvent.

    check_vtable_layouts.py CLANG SOURCE_DIR

A change to TargetAdapter.h that moves a slot on either ABI fails here."""

import re
import subprocess
import sys

# The contract: each class's operations in slot order; "~" is the virtual
# destructor (one slot on MSVC, two on GNU).
CONTRACT = {
    "Info": ["GetProcessorID()", "GetProcessorType()",
             "GetLabel(char *, std::uint32_t)", "~"],
    "Adapter": ["LoadOutFile(const char *)",
                "GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **)", "GetType()",
                "GetSiliconRevision()",
                "MemoryWrite(int *, int, int, unsigned short)",
                "MemoryRead(int *, int, int, unsigned short)",
                "RegisterWrite(int, int)", "RegisterRead(int, int *)",
                "GetRegisterId(const char *, int *)",
                "ModifyMemoryMap(int, int)",
                "RequestRegisterRead(int, int, "
                "Orvo::Mek::Wexen::RegisterReadCallback)",
                "IsSimulator()", "TargetPause()", "TargetResume()", "~"],
    "Event": ["~", "OnTargetStateChange(int)", "OnFileDownload(const char *)",
              "OnNotify()", "OnNotifyValue(int)"],
}
VIEW = "Karvel::Events::MsvcReceiverView"


def layouts(clang, source_dir, target):
    """{class: [slot, ...]} from the "indices" blocks of clang's dump."""
    command = [clang, "--target=" + target, "-ffreestanding", "-nostdinc++",
               "-isystem", source_dir + "/tests/windows/freestanding",
               "-I", source_dir + "/include", "-I", source_dir,
               "-std=c++17", "-S", "-o", "/dev/null",
               "-Xclang", "-fdump-vtable-layouts",
               source_dir + "/tests/windows/VtableLayouts.cpp"]
    dump = subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout
    tables = {}
    current = None
    for line in dump.splitlines():
        header = re.match(r"V[F]?T[Aa]ble indices for '([^']+)'", line)
        if header:
            current = tables.setdefault(header.group(1), [])
            continue
        slot = re.match(r"\s+(\d+) \| (.*)", line)
        if slot and current is not None:
            current.append(normalize(slot.group(2)))
        elif not line.strip():
            current = None
    return tables


def normalize(entry):
    """The operation without its result type and class; destructors as
    "~ [kind]"."""
    if "~" in entry:
        return "~ " + entry[entry.index("["):]
    # The result type and the class precede the name.
    open_at = entry.index("(")
    name = entry[:open_at].split()[-1].split("::")[-1].lstrip("*")
    return name + entry[open_at:]


def collapse(slots):
    """One "~" for the destructor's slot or slots."""
    out = []
    for slot in slots:
        if slot.startswith("~"):
            if out and out[-1] == "~":
                continue
            slot = "~"
        out.append(slot)
    return out


def main():
    clang, source_dir = sys.argv[1], sys.argv[2]
    msvc = layouts(clang, source_dir, "x86_64-pc-windows-msvc")
    gnu = layouts(clang, source_dir, "x86_64-w64-mingw32")
    failures = []
    for name, contract in CONTRACT.items():
        if name not in msvc or name not in gnu:
            failures.append("%s: no table in the dump" % name)
            continue
        if [s for s in msvc[name] if s.startswith("~")] != ["~ [scalar deleting]"]:
            failures.append("%s on MSVC: destructor slots %r" % (name, msvc[name]))
        if [s for s in gnu[name] if s.startswith("~")] != ["~ [complete]", "~ [deleting]"]:
            failures.append("%s on GNU: destructor slots %r" % (name, gnu[name]))
        for abi, table in (("MSVC", msvc[name]), ("GNU", gnu[name])):
            if collapse(table) != contract:
                failures.append("%s on %s: %r, not %r" % (
                    name, abi, collapse(table), contract))
    # What an MSVC-built host calls through a receiver is what the library's
    # view, laid out by gcc, has in those slots.
    view = gnu.get(VIEW, [])
    expected = ["ScalarDeletingDestructor(unsigned int)"] + [
        s for s in msvc.get("Event", []) if not s.startswith("~")]
    if view != expected:
        failures.append("%s on GNU: %r, not MSVC's %r" % (VIEW, view, expected))
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        for name in CONTRACT:
            print("%s: MSVC %r; GNU %r" % (name, msvc[name], gnu[name]))
        print("%s: GNU %r" % (VIEW, view))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
