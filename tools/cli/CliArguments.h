// SPDX-License-Identifier: MIT
// Command line of karvel: the CPU label, the command and its operands, all
// checked before anything talks to the library. A shell line has the same
// form as a command line.
#ifndef KARVEL_TOOLS_CLI_CLIARGUMENTS_H
#define KARVEL_TOOLS_CLI_CLIARGUMENTS_H

#include "common/ToolConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KarvelCli {

enum class Command {
  Info,
  Read,
  Write,
  Reg,
  Pause,
  Resume,
  Load,
  Map,
  Dump,
  Restore,
  Fill,
  Verify,
  List,
  Regs,
  ByteDump,  // mdw, mdh, mdb
  ByteWrite, // mww, mwh, mwb
  Shell
};

struct Arguments {
  /// Help or version was asked for; `printText` holds it.
  bool help = false;
  std::string printText;
  /// --config FILE and --connect ENDPOINT (command line only, not in a
  /// shell line).
  KarvelTool::ConnectionOptions connection;
  std::string label = "CPU_1";
  /// --cpu was given: the label was asked for, not defaulted.
  bool labelGiven = false;
  bool json = false;
  /// A transfer may run past 0xffffffff and go on at 0 (--wrap).
  bool wrap = false;
  Command command = Command::Info;
  int address = 0;
  std::uint32_t length = 0; // read, dump, fill: target units
  unsigned short page = 0;
  unsigned width = 0; // read: bytes a column, 0 for words; write: bytes a
                      // value, 0 for one unit each
  std::int64_t fillValue = 0;       // fill: the value of each unit, as given
  std::vector<std::int64_t> values; // write: as given, checked by unit size
  std::uint64_t byteAddress = 0;    // mdX, mwX: gdb's byte address
  std::int64_t count = 1;           // mdX, mwX: values shown or written
  std::string registerName;         // reg
  bool writeRegister = false;       // reg NAME VALUE
  int registerValue = 0;            // reg NAME VALUE
  /// load --remote: the file is on the debugger's machine.
  bool remoteFile = false;
  std::string fileName; // load, dump, restore, verify, shell (empty: stdin)
  int first = 0;        // map
  int second = 0;       // map
};

/// Parses the arguments after the program name. False with a one-line
/// message in `error` for an unknown option or command, a missing or extra
/// operand, or a value that is no number or out of range. Options not given
/// take their values from `defaults`: a shell line inherits the --cpu and
/// --json of the shell's own command line.
bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error,
                    const Arguments &defaults = Arguments());

/// True when `arguments` ask for JSON answers, even if they do not parse:
/// then a usage error is answered in JSON too.
bool AsksForJson(const std::vector<std::string> &arguments);

/// The command names, for completion in the interactive shell.
std::vector<std::string> CommandNames();

/// Splits a shell line into words at blanks; '...' and "..." quote.
/// False with a message for an unterminated quote.
bool SplitLine(const std::string &line, std::vector<std::string> &words,
               std::string &error);

/// The text printed for "--help".
std::string Usage();

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLIARGUMENTS_H
