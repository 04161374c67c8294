// Command line of karvel: the CPU label, the command and its operands, all
// checked before anything talks to the library.
#ifndef KARVEL_TOOLS_CLI_CLIARGUMENTS_H
#define KARVEL_TOOLS_CLI_CLIARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace KarvelCli {

enum class Command { Info, Read, Write, Reg, Pause, Resume, Load, Map };

struct Arguments {
  bool help = false;
  std::string label = "CPU_1";
  Command command = Command::Info;
  int address = 0;
  int length = 0;
  unsigned short page = 0;
  std::vector<int> words;     // write
  std::string registerName;   // reg
  bool writeRegister = false; // reg NAME VALUE
  int registerValue = 0;      // reg NAME VALUE
  std::string fileName;       // load
  int first = 0;              // map
  int second = 0;             // map
};

/// Parses decimal or 0x-hex text, with an optional sign, into a value within
/// [low, high]. False for anything else, including trailing characters.
bool ParseNumber(const std::string &text, std::int64_t low, std::int64_t high,
                 std::int64_t &value);

/// A 32-bit quantity (address, word, register value): anything from
/// -2^31 to 2^32 - 1, kept as its low 32 bits.
bool ParseWord(const std::string &text, int &value);

/// Parses the arguments after the program name. False with a message in
/// `error` for an unknown option or command, a missing or extra operand, or a
/// bad number.
bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error);

/// The text printed for "--help".
std::string Usage();

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLIARGUMENTS_H
