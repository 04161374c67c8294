// SPDX-License-Identifier: MIT
#include "gdbserver/MonitorCommands.h"

#include "common/CpuInfoText.h"
#include "common/Numbers.h"
#include "common/RawUnits.h"
#include "gdbserver/Packet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace KarvelGdb {

namespace {

// Runs the text of a gdb `monitor` command against one CPU and builds the console answer. Run
// splits the line into words, looks the first one up in a static table and calls that row's
// handler with the rest and the row's element width. A handler answers through its return value
// and `output` together: false with no output means wrong arguments, for which Run writes the
// usage line, while false with text is a failure already explained. Memory commands go through
// UnitMemory, register commands through RegisterFile, and halt, resume, load and map call the
// adapter directly.
std::string Hex32(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// Splits at runs of whitespace, with no quoting: a file name with a space in it becomes two
// arguments, which Load then refuses as a usage error.
std::vector<std::string> Words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Compares without regard to case, for register names; verbs are matched exactly in Run. The casts
// to unsigned char are needed because std::tolower is undefined for negative char values.
bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts 0 up to MaxByteAddress. The parser works on signed numbers, but its lower bound of 0
// rules negatives out, so the cast cannot turn one into a huge address. `address` is left alone on
// failure.
bool ParseAddress(const std::string &text, std::uint64_t &address) {
  std::int64_t value = 0;
  if (KarvelTool::ParseNumber(
          text, 0, static_cast<std::int64_t>(KarvelTool::MaxByteAddress),
          value) != KarvelTool::NumberStatus::Ok)
    return false;
  address = static_cast<std::uint64_t>(value);
  return true;
}

constexpr const char *DumpLimits =
    "ADDR a byte address below 0x400000000; COUNT 1 to 4096 (default 1)";

} // namespace

// The static is filled once, so a later change of the working directory does not move it; the
// first call therefore has to come before any such change. The error_code overload makes a failed
// lookup give an empty path instead of throwing.
const std::string &StartDirectory() {
  static const std::string directory = [] {
    std::error_code failed;
    return std::filesystem::current_path(failed).string();
  }();
  return directory;
}

// One table row. The rows are filled by position, so the order of these fields must match the
// initializers in Table.
struct MonitorCommands::Command {
  const char *verb;
  const char *usage;
  const char *summary;
  /// What the arguments may be, for the usage line of a mistake.
  const char *limits;
  /// Bytes per element of the memory commands, 0 for the others.
  std::size_t width;
  /// Output for gdb; false for a failure or a usage error.
  bool (MonitorCommands::*handler)(const Arguments &arguments,
                                   std::size_t width, std::string &output);
};

// Run and Help both walk this table, so a new row is enough to make a command callable and listed.
// Rows that differ only in width share a handler: mdw, mdh and mdb are all Dump, with 4, 2 and 1.
const std::vector<MonitorCommands::Command> &MonitorCommands::Table() {
  static const std::vector<Command> commands = {
      {"help", "help", "this text", "takes nothing", 0, &MonitorCommands::Help},
      {"info", "info", "the CPU's description and the faked registers",
       "takes nothing", 0, &MonitorCommands::Info},
      {"halt", "halt", "pauses the CPU", "takes nothing", 0,
       &MonitorCommands::Halt},
      {"resume", "resume", "resumes the CPU (gdb still sees it stopped)",
       "takes nothing", 0, &MonitorCommands::Resume},
      {"reset", "reset", "not offered: the CPU's interface has no reset",
       "takes nothing", 0, &MonitorCommands::Reset},
      {"reg", "reg [NAME [VALUE]]",
       "every described register, one, or sets one",
       "NAME as the target description has it, in any case; VALUE 32-bit "
       "(-0x80000000 to 0xffffffff)",
       0, &MonitorCommands::Register},
      {"mdw", "mdw ADDR [COUNT]", "shows COUNT 32-bit words at byte ADDR",
       DumpLimits, 4, &MonitorCommands::Dump},
      {"mdh", "mdh ADDR [COUNT]", "shows 16-bit halfwords", DumpLimits, 2,
       &MonitorCommands::Dump},
      {"mdb", "mdb ADDR [COUNT]", "shows bytes", DumpLimits, 1,
       &MonitorCommands::Dump},
      {"mww", "mww ADDR VALUE", "writes a 32-bit word at byte ADDR",
       "ADDR a byte address below 0x400000000; VALUE 32-bit (-0x80000000 to "
       "0xffffffff)",
       4, &MonitorCommands::Write},
      {"mwh", "mwh ADDR VALUE", "writes a 16-bit halfword",
       "ADDR a byte address below 0x400000000; VALUE 0 to 0xffff, or a "
       "negative one down to -0x80000000 (its low 16 bits)",
       2, &MonitorCommands::Write},
      {"mwb", "mwb ADDR VALUE", "writes a byte",
       "ADDR a byte address below 0x400000000; VALUE 0 to 0xff, or a "
       "negative one down to -0x80000000 (its low 8 bits)",
       1, &MonitorCommands::Write},
      {"load", "load FILE", "asks the debugger to load a program file",
       "FILE one file that exists here, relative to the bridge's directory", 0,
       &MonitorCommands::Load},
      {"map", "map FIRST SECOND", "changes the CPU's memory map",
       "FIRST and SECOND 32-bit (-0x80000000 to 0xffffffff)", 0,
       &MonitorCommands::Map},
  };
  return commands;
}

// Keeps references only, the label and the reporter included, so a temporary passed for either
// would dangle. GdbSession declares its MonitorCommands last, after the members it refers to, so
// those are built before it and destroyed after it.
MonitorCommands::MonitorCommands(Orvo::Mek::Wexen::TargetAdapter &cpu,
                                 const TargetDescription &description,
                                 const std::string &label,
                                 const Reporter &reporter,
                                 KarvelTool::UnitMemory &memory,
                                 RegisterFile &registers)
    : cpu(cpu), description(description), label(label), reporter(reporter),
      memory(memory), registers(registers) {}

MonitorCommands::Outcome MonitorCommands::Run(const std::string &commandLine) {
  Arguments words = Words(commandLine);
  const std::string verb = words.empty() ? "help" : words.front();
  // The verb is dropped so that handlers see only their arguments: "mdw 0x100 4" leaves "0x100"
  // and "4". The check matters because erasing from an empty vector is undefined.
  if (!words.empty())
    words.erase(words.begin());
  const auto &commands = Table();
  const auto found =
      std::find_if(commands.begin(), commands.end(),
                   [&verb](const Command &c) { return verb == c.verb; });
  Outcome outcome;
  // An unknown verb gets the whole help text after the error; `ok` stays false from its default,
  // and `known` tells this case from a command that failed.
  if (found == commands.end()) {
    std::string help;
    Help({}, 0, help);
    outcome.output = "unknown monitor command \"" + verb + "\"\n" + help;
    outcome.known = false;
    return outcome;
  }
  outcome.ok = (this->*found->handler)(words, found->width, outcome.output);
  // Empty output is the sign of a usage error, so a handler that fails for another reason must say
  // why in `output`, or the user is shown the usage line instead.
  if (!outcome.ok && outcome.output.empty())
    outcome.output = std::string("usage: monitor ") + found->usage + ": " +
                     found->limits + "; numbers decimal or 0x-hex\n";
  return outcome;
}

bool MonitorCommands::Help(const Arguments &arguments, std::size_t,
                           std::string &output) {
  if (!arguments.empty())
    return false;
  for (const Command &c : Table()) {
    std::string usage = std::string("monitor ") + c.usage;
    // Pads to 30 columns so the summaries line up; a usage of 30 characters or more still gets one
    // space after it.
    usage.resize(std::max<std::size_t>(usage.size() + 1, 30), ' ');
    output += usage + c.summary + "\n";
  }
  return true;
}

bool MonitorCommands::Halt(const Arguments &arguments, std::size_t,
                           std::string &output) {
  if (!arguments.empty())
    return false;
  // A status of 0 is success. The reporter is told only after that, so a refused halt leaves no
  // "paused" line there.
  if (cpu.TargetPause() != 0) {
    output = label + " refused to halt\n";
    return false;
  }
  reporter("karvel-gdbserver: paused " + label + " at gdb's monitor halt");
  output = label + " halted\n";
  return true;
}

// Takes any arguments and returns false with text, so Run passes on the explanation rather than a
// usage line.
bool MonitorCommands::Reset(const Arguments &, std::size_t,
                            std::string &output) {
  // OpenOCD's "reset", "reset halt" and "reset init" all land here.
  output = label +
           " has no reset: the CPU's interface offers pause, resume, a "
           "program load and a memory map change, nothing that resets it. "
           "Reset it in the debugger; 'monitor load FILE' loads the program "
           "again.\n";
  return false;
}

// Only the CPU is resumed; gdb's own view stays "stopped", which the output has to say because gdb
// would otherwise show stale state without a hint.
bool MonitorCommands::Resume(const Arguments &arguments, std::size_t,
                             std::string &output) {
  if (!arguments.empty())
    return false;
  if (cpu.TargetResume() != 0) {
    output = label + " refused to resume\n";
    return false;
  }
  reporter("karvel-gdbserver: resumed " + label + " at gdb's monitor resume");
  output = label + " resumed (gdb still sees it stopped: 'continue' waits "
                   "for its next stop)\n";
  return true;
}

// One loop serves three forms: no argument lists every register, a name shows the match, and a
// name with a value writes it first. Since the read follows the write, the line shows what the
// register file returns afterwards, not what was typed.
bool MonitorCommands::Register(const Arguments &arguments, std::size_t,
                               std::string &output) {
  if (arguments.size() > 2)
    return false;
  const std::vector<std::string> faked = registers.FakedNames();
  bool found = false;
  for (const auto &entry : description.registers) {
    const RegisterSlot &slot = entry.second;
    if (!arguments.empty() && !SameName(arguments[0], slot.name))
      continue;
    found = true;
    if (arguments.size() == 2) {
      int value = 0;
      if (KarvelTool::ParseWord(arguments[1], value) !=
          KarvelTool::NumberStatus::Ok)
        return false;
      // Builds the value in the register's own size, lowest byte first: 0x12345678 for a 32-bit
      // register becomes 78 56 34 12. The bound of 4 keeps the shift below 32; further bytes of a
      // wider register stay zero.
      std::string bytes(slot.bits / 8, '\0');
      for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        bytes[i] =
            static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
      if (registers.Write(entry.first, bytes) != 0) {
        output = label + " refused the write of " + slot.name + "\n";
        return false;
      }
    }
    std::string hex;
    registers.Read(entry.first, hex);
    std::string bytes;
    std::string shown = "unavailable";
    // Text that is not pairs of hex digits fails to decode, and the register is then shown as
    // "unavailable".
    if (FromHex(hex, bytes)) {
      // gdb's hex is little-endian; people read the most significant first.
      shown = "0x" + ToHex(std::string(bytes.rbegin(), bytes.rend()));
    }
    const bool isFaked =
        std::find(faked.begin(), faked.end(), slot.name) != faked.end();
    std::string name = slot.name;
    // Pads the name to 8 columns, or by one space when it is longer, so the values line up.
    name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
    output += name + shown + (isFaked ? " (faked)" : "") + "\n";
  }
  if (!found) {
    output = "no register " + arguments[0] + " in the target description\n";
    return false;
  }
  return true;
}

bool MonitorCommands::Dump(const Arguments &arguments, std::size_t width,
                           std::string &output) {
  std::uint64_t address = 0;
  std::int64_t count = 1;
  // The count is optional and defaults to 1. The checks run left to right, so arguments[0] is
  // touched only once it is known to exist.
  if (arguments.empty() || arguments.size() > 2 ||
      !ParseAddress(arguments[0], address) ||
      (arguments.size() == 2 &&
       KarvelTool::ParseNumber(arguments[1], 1, KarvelTool::MaxByteCount,
                               count) != KarvelTool::NumberStatus::Ok))
    return false;
  std::string bytes;
  // The count is in elements and the read in bytes: "mdw 0x100 4" reads 4 * 4 = 16 bytes. Widening
  // before the multiplication keeps it in 64 bits. A nonzero result is an errno value, hence
  // strerror.
  if (const int error =
          memory.Read(address, std::uint64_t(count) * width, bytes)) {
    output = label + ": cannot read memory at " + arguments[0] + " (" +
             std::strerror(error) + ")\n";
    return false;
  }
  output = KarvelTool::ByteDumpLines(address, bytes, width);
  return true;
}

// A successful write returns true with empty output, which Run leaves empty because it adds usage
// text only on failure.
bool MonitorCommands::Write(const Arguments &arguments, std::size_t width,
                            std::string &output) {
  std::uint64_t address = 0;
  int value = 0;
  if (arguments.size() != 2 || !ParseAddress(arguments[0], address) ||
      KarvelTool::ParseWord(arguments[1], value) !=
          KarvelTool::NumberStatus::Ok)
    return false;
  // Unsigned, so that the shift below brings in zeros rather than copies of the sign bit.
  const auto bits = static_cast<std::uint32_t>(value);
  // Refuses a value too big for the element instead of cutting it: 0x1ff for mwb leaves 1 after
  // the shift by 8. Testing the width first also avoids a shift by 32 for words, which would be
  // undefined.
  if (width < 4 && (bits >> (8 * width)) != 0 &&
      value >= 0) // a negative value is taken as its low bits
    return false;
  if (const int error =
          memory.Write(address, KarvelTool::ValueBytes(bits, width))) {
    output = label + ": cannot write memory at " + arguments[0] + " (" +
             std::strerror(error) + ")\n";
    return false;
  }
  return true;
}

bool MonitorCommands::Load(const Arguments &arguments, std::size_t,
                           std::string &output) {
  if (arguments.size() != 1)
    return false;
  // The debugger runs elsewhere, in its own folder: it gets an absolute
  // path, of a file that exists here.
  std::error_code failed;
  std::filesystem::path name(arguments[0]);
  if (name.is_relative())
    name = std::filesystem::path(StartDirectory()) / name;
  // Folds "." and ".." in the text alone, without following symbolic links: "/work/a/../b.out"
  // becomes "/work/b.out".
  const std::string path = name.lexically_normal().string();
  if (failed || !std::filesystem::is_regular_file(path, failed)) {
    output = "no file " + (path.empty() ? arguments[0] : path) + " here\n";
    return false;
  }
  // The result of this call is not looked at, so success here means the load was requested, which
  // is how the output words it.
  cpu.LoadOutFile(path.c_str());
  reporter("karvel-gdbserver: load of " + path + " requested for " + label);
  output = label + ": load of " + path + " requested\n";
  return true;
}

bool MonitorCommands::Map(const Arguments &arguments, std::size_t,
                          std::string &output) {
  int first = 0;
  int second = 0;
  if (arguments.size() != 2 ||
      KarvelTool::ParseWord(arguments[0], first) !=
          KarvelTool::NumberStatus::Ok ||
      KarvelTool::ParseWord(arguments[1], second) !=
          KarvelTool::NumberStatus::Ok)
    return false;
  // Any nonzero status counts as failure, and its number is passed on to the user.
  const int status = cpu.ModifyMemoryMap(first, second);
  if (status != 0) {
    output =
        "memory map change failed: status " + std::to_string(status) + "\n";
    return false;
  }
  output = label + ": memory map set to " + Hex32(first) + " " + Hex32(second) +
           "\n";
  return true;
}

bool MonitorCommands::Info(const Arguments &arguments, std::size_t,
                           std::string &output) {
  if (!arguments.empty())
    return false;
  output = DescribeCpu();
  return true;
}

// Reads the CPU's facts anew on each call, then adds the registers that exist only in the bridge,
// so that a user does not take their values for the CPU's.
std::string MonitorCommands::DescribeCpu() {
  std::ostringstream text;
  text << KarvelTool::CpuInfoText(KarvelTool::ReadCpuFacts(cpu, label),
                                  KarvelTool::CpuInfoStyle::Lines);
  const std::vector<std::string> faked = registers.FakedNames();
  text << "faked registers: ";
  for (const std::string &name : faked)
    text << " " << name;
  text << (faked.empty() ? " none\n"
                         : " (gdb's model needs them; they read 0 until "
                           "written, and writes stay in the bridge)\n");
  return text.str();
}

} // namespace KarvelGdb
