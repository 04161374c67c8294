#include "CliArguments.h"

#include <cstdint>
#include <limits>
#include <map>

namespace KarvelCli {
namespace {

constexpr std::int64_t MinInt = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t MaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t MaxUnsigned = std::numeric_limits<std::uint32_t>::max();

struct CommandShape {
  Command command;
  std::size_t minOperands;
  std::size_t maxOperands; // SIZE_MAX: no limit
  bool takesPage;
};

const std::map<std::string, CommandShape> &Commands() {
  static const std::map<std::string, CommandShape> commands = {
      {"info", {Command::Info, 0, 0, false}},
      {"read", {Command::Read, 2, 2, true}},
      {"write", {Command::Write, 2, SIZE_MAX, true}},
      {"reg", {Command::Reg, 1, 2, false}},
      {"pause", {Command::Pause, 0, 0, false}},
      {"resume", {Command::Resume, 0, 0, false}},
      {"load", {Command::Load, 1, 1, false}},
      {"map", {Command::Map, 2, 2, false}},
  };
  return commands;
}

bool DigitValue(char c, int base, int &digit) {
  if (c >= '0' && c <= '9')
    digit = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f')
    digit = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F')
    digit = c - 'A' + 10;
  else
    return false;
  return digit < base;
}

bool BadNumber(const std::string &what, const std::string &text,
               std::string &error) {
  error = "bad " + what + " '" + text + "' (decimal or 0x-hex expected)";
  return false;
}

bool ParseField(const std::string &what, const std::string &text,
                std::int64_t low, std::int64_t high, std::string &error,
                std::int64_t &value) {
  if (!ParseNumber(text, low, high, value))
    return BadNumber(what, text, error);
  return true;
}

bool ParseWordField(const std::string &what, const std::string &text,
                    std::string &error, int &value) {
  if (!ParseWord(text, value))
    return BadNumber(what, text, error);
  return true;
}

// Fills the command's operands; the shape has already checked their count.
bool ParseOperands(const std::vector<std::string> &operands, Arguments &parsed,
                   std::string &error) {
  std::int64_t number = 0;
  switch (parsed.command) {
  case Command::Info:
  case Command::Pause:
  case Command::Resume:
    return true;
  case Command::Read:
    if (!ParseWordField("address", operands[0], error, parsed.address))
      return false;
    // Any int goes through: judging a length is the target's business.
    if (!ParseField("length", operands[1], MinInt, MaxInt, error, number))
      return false;
    parsed.length = static_cast<int>(number);
    return true;
  case Command::Write:
    if (!ParseWordField("address", operands[0], error, parsed.address))
      return false;
    for (std::size_t i = 1; i < operands.size(); ++i) {
      int word = 0;
      if (!ParseWordField("word", operands[i], error, word))
        return false;
      parsed.words.push_back(word);
    }
    return true;
  case Command::Reg:
    parsed.registerName = operands[0];
    if (operands.size() < 2)
      return true;
    parsed.writeRegister = true;
    return ParseWordField("register value", operands[1], error,
                          parsed.registerValue);
  case Command::Load:
    parsed.fileName = operands[0];
    return true;
  case Command::Map:
    return ParseWordField("address", operands[0], error, parsed.first) &&
           ParseWordField("address", operands[1], error, parsed.second);
  }
  return true;
}

// Takes the value of an option given as "--name value" or "--name=value".
bool OptionValue(const std::vector<std::string> &arguments, std::size_t &i,
                 const std::string &name, std::string &value, bool &matched,
                 std::string &error) {
  const std::string &argument = arguments[i];
  matched = false;
  if (argument.compare(0, name.size() + 1, name + "=") == 0) {
    matched = true;
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (argument != name)
    return true;
  matched = true;
  if (i + 1 >= arguments.size()) {
    error = name + " needs a value";
    return false;
  }
  value = arguments[++i];
  return true;
}

} // namespace

bool ParseNumber(const std::string &text, std::int64_t low, std::int64_t high,
                 std::int64_t &value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  int base = 10;
  if (text.size() - i > 2 && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size())
    return false;
  // Stays far below overflow: anything past 2^40 is out of range anyway.
  constexpr std::int64_t Ceiling = std::int64_t(1) << 40;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = 0;
    if (!DigitValue(text[i], base, digit))
      return false;
    magnitude = magnitude * base + digit;
    if (magnitude > Ceiling)
      return false;
  }
  const std::int64_t result = negative ? -magnitude : magnitude;
  if (result < low || result > high)
    return false;
  value = result;
  return true;
}

bool ParseWord(const std::string &text, int &value) {
  std::int64_t number = 0;
  if (!ParseNumber(text, MinInt, MaxUnsigned, number))
    return false;
  value = static_cast<int>(static_cast<std::uint32_t>(number));
  return true;
}

bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error) {
  std::string commandName;
  std::vector<std::string> operands;
  std::string pageText;
  bool pageGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
      return true;
    }
    bool matched = false;
    if (!OptionValue(arguments, i, "--cpu", parsed.label, matched, error))
      return false;
    if (matched)
      continue;
    if (!OptionValue(arguments, i, "--page", pageText, matched, error))
      return false;
    if (matched) {
      pageGiven = true;
      continue;
    }
    // "-1" is an operand (a length or a value), "--x" an option.
    if (argument.compare(0, 2, "--") == 0) {
      error = "unknown option " + argument;
      return false;
    }
    if (commandName.empty())
      commandName = argument;
    else
      operands.push_back(argument);
  }
  if (commandName.empty()) {
    error = "no command given";
    return false;
  }
  const auto found = Commands().find(commandName);
  if (found == Commands().end()) {
    error = "unknown command '" + commandName + "'";
    return false;
  }
  const CommandShape &shape = found->second;
  parsed.command = shape.command;
  if (operands.size() < shape.minOperands) {
    error = commandName + ": missing operand";
    return false;
  }
  if (operands.size() > shape.maxOperands) {
    error = commandName + ": too many operands";
    return false;
  }
  if (pageGiven && !shape.takesPage) {
    error = "--page applies only to read and write";
    return false;
  }
  std::int64_t page = 0;
  if (pageGiven && !ParseField("page", pageText, 0, 0xFFFF, error, page))
    return false;
  parsed.page = static_cast<unsigned short>(page);
  return ParseOperands(operands, parsed, error);
}

std::string Usage() {
  return R"(Usage: karvel [--cpu LABEL] COMMAND [OPERANDS]

Drives one CPU of a debugger that publishes its CPUs through libKarvel
(for example karvel-sim), from the current directory, whose
trace_client_config.txt names the debugger (TargetAdapterFactory.Proxy).

Options:
  --cpu LABEL    the CPU to use (default CPU_1)
  --page P       memory page for read and write (0 to 65535, default 0)
  --help         show this text

Commands:
  info                  label, processor id fields and type, target type,
                        silicon revision, simulator flag
  read ADDR LEN         hex dump of LEN target units from ADDR, 4 words a line
  write ADDR WORD...    write 32-bit words from ADDR (each word holds
                        4 / unit-size target units, lowest unit first)
  reg NAME [VALUE]      read a register, or write VALUE and read it back
  pause                 halt the CPU
  resume                let the CPU run
  load FILE             ask the debugger to load a program file; a relative
                        FILE that exists here is sent as an absolute path
  map FIRST SECOND      change the memory map (two target addresses)

Numbers are decimal or 0x-hex; words and addresses may be given as signed or
unsigned 32-bit values. The unit size follows the CPU's target type.

Exit status:
  0  success
  2  bad command line or bad number
  3  no trace_client_config.txt in the current directory
  4  the debugger's server cannot be reached
  5  the server has no CPU with that label
  6  the operation failed on the target
)";
}

} // namespace KarvelCli
