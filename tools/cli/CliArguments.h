// Command line of karvel: the CPU label, the command and its operands, all
// checked before anything talks to the library. A shell line has the same
// form as a command line.
#ifndef KARVEL_TOOLS_CLI_CLIARGUMENTS_H
#define KARVEL_TOOLS_CLI_CLIARGUMENTS_H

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
  Shell
};

struct Arguments {
  /// Help or version was asked for; `printText` holds it.
  bool help = false;
  std::string printText;
  std::string label = "CPU_1";
  bool json = false;
  Command command = Command::Info;
  int address = 0;
  std::uint32_t length = 0; // read, dump: target units
  unsigned short page = 0;
  std::vector<int> words;     // write
  std::string registerName;   // reg
  bool writeRegister = false; // reg NAME VALUE
  int registerValue = 0;      // reg NAME VALUE
  std::string fileName;       // load, dump, restore, shell (empty: stdin)
  int first = 0;              // map
  int second = 0;             // map
};

/// Parses the arguments after the program name. False with a one-line
/// message in `error` for an unknown option or command, a missing or extra
/// operand, or a value that is no number or out of range.
bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error);

/// Splits a shell line into words at blanks; '...' and "..." quote.
/// False with a message for an unterminated quote.
bool SplitLine(const std::string &line, std::vector<std::string> &words,
               std::string &error);

/// The text printed for "--help".
std::string Usage();

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLIARGUMENTS_H
