// The command-line rules of karvel: numbers, commands and their operands.
#include "CliArguments.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using KarvelCli::Arguments;
using KarvelCli::Command;

struct NumberCase {
  const char *text;
  bool valid;
  int value;
};

// Words, addresses and register values: signed or unsigned 32-bit.
const NumberCase WordCases[] = {
    {"0", true, 0},
    {"42", true, 42},
    {"010", true, 10}, // decimal, not octal
    {"0x2A", true, 42},
    {"0X2a", true, 42},
    {"+7", true, 7},
    {"-1", true, -1},
    {"-0x10", true, -16},
    {"0xFFFFFFFF", true, -1},
    {"4294967295", true, -1},
    {"0x80000000", true, INT_MIN},
    {"-2147483648", true, INT_MIN},
    {"4294967296", false, 0},
    {"-2147483649", false, 0},
    {"0x1FFFFFFFFFFFFFFFFFFFF", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"0x", false, 0},
    {"12a", false, 0},
    {"0x1g", false, 0},
    {" 1", false, 0},
    {"1 ", false, 0},
    {"1.5", false, 0},
};

TEST(ToolsCliNumbers, WordsAreDecimalOrHexWithinThirtyTwoBits) {
  for (const NumberCase &c : WordCases) {
    int value = 12345;
    EXPECT_EQ(KarvelCli::ParseWord(c.text, value), c.valid) << c.text;
    EXPECT_EQ(value, c.valid ? c.value : 12345) << c.text;
  }
}

TEST(ToolsCliNumbers, RangesAreInclusive) {
  std::int64_t value = 0;
  EXPECT_TRUE(KarvelCli::ParseNumber("0xFFFF", 0, 0xFFFF, value));
  EXPECT_EQ(value, 0xFFFF);
  EXPECT_FALSE(KarvelCli::ParseNumber("65536", 0, 0xFFFF, value));
  EXPECT_FALSE(KarvelCli::ParseNumber("-1", 0, 0xFFFF, value));
}

struct ValidCase {
  std::vector<std::string> arguments;
  Arguments expected;
};

Arguments Expect(Command command, const char *label = "CPU_1") {
  Arguments arguments;
  arguments.command = command;
  arguments.label = label;
  return arguments;
}

std::vector<ValidCase> ValidCases() {
  std::vector<ValidCase> cases;
  cases.push_back({{"info"}, Expect(Command::Info)});
  cases.push_back(
      {{"--cpu", "CPU_2", "pause"}, Expect(Command::Pause, "CPU_2")});
  cases.push_back({{"resume", "--cpu=X"}, Expect(Command::Resume, "X")});
  cases.push_back({{"--cpu", "", "info"}, Expect(Command::Info, "")});

  Arguments read = Expect(Command::Read, "CPU_2");
  read.address = 0x100;
  read.length = 8;
  read.page = 3;
  cases.push_back(
      {{"--cpu", "CPU_2", "read", "0x100", "8", "--page", "3"}, read});

  Arguments negative = Expect(Command::Read);
  negative.length = -1; // the target judges it
  cases.push_back({{"read", "0", "-1"}, negative});

  Arguments write = Expect(Command::Write);
  write.address = 0x10;
  write.page = 0xFFFF;
  write.words = {1, -1, 0x7FFFFFFF};
  cases.push_back(
      {{"write", "--page=0xffff", "0x10", "1", "0xffffffff", "2147483647"},
       write});

  Arguments regRead = Expect(Command::Reg);
  regRead.registerName = "PC";
  cases.push_back({{"reg", "PC"}, regRead});

  Arguments regWrite = regRead;
  regWrite.writeRegister = true;
  regWrite.registerValue = -2;
  cases.push_back({{"reg", "PC", "0xfffffffe"}, regWrite});

  Arguments load = Expect(Command::Load);
  load.fileName = "my prog.out";
  cases.push_back({{"load", "my prog.out"}, load});

  Arguments map = Expect(Command::Map);
  map.first = 1;
  map.second = 0x20;
  cases.push_back({{"map", "1", "0x20"}, map});
  return cases;
}

TEST(ToolsCliArguments, ValidCommandLinesFillEveryField) {
  for (const ValidCase &c : ValidCases()) {
    const std::string line = ::testing::PrintToString(c.arguments);
    Arguments parsed;
    std::string error;
    ASSERT_TRUE(KarvelCli::ParseArguments(c.arguments, parsed, error))
        << line << ": " << error;
    const Arguments &e = c.expected;
    EXPECT_FALSE(parsed.help) << line;
    EXPECT_EQ(parsed.label, e.label) << line;
    EXPECT_EQ(parsed.command, e.command) << line;
    EXPECT_EQ(parsed.address, e.address) << line;
    EXPECT_EQ(parsed.length, e.length) << line;
    EXPECT_EQ(parsed.page, e.page) << line;
    EXPECT_EQ(parsed.words, e.words) << line;
    EXPECT_EQ(parsed.registerName, e.registerName) << line;
    EXPECT_EQ(parsed.writeRegister, e.writeRegister) << line;
    EXPECT_EQ(parsed.registerValue, e.registerValue) << line;
    EXPECT_EQ(parsed.fileName, e.fileName) << line;
    EXPECT_EQ(parsed.first, e.first) << line;
    EXPECT_EQ(parsed.second, e.second) << line;
  }
}

TEST(ToolsCliArguments, HelpWinsAnywhere) {
  const std::vector<std::vector<std::string>> lines = {
      {"--help"}, {"-h"}, {"read", "0xzz", "--help"}, {"--cpu", "X", "-h"}};
  for (const auto &line : lines) {
    Arguments parsed;
    std::string error;
    EXPECT_TRUE(KarvelCli::ParseArguments(line, parsed, error))
        << ::testing::PrintToString(line);
    EXPECT_TRUE(parsed.help) << ::testing::PrintToString(line);
  }
}

struct InvalidCase {
  std::vector<std::string> arguments;
  const char *message;
};

const InvalidCase InvalidCases[] = {
    {{}, "no command"},
    {{"--cpu", "CPU_2"}, "no command"},
    {{"frobnicate"}, "unknown command 'frobnicate'"},
    {{"--verbose", "info"}, "unknown option --verbose"},
    {{"--cpu"}, "--cpu needs a value"},
    {{"read", "0", "4", "--page"}, "--page needs a value"},
    {{"info", "extra"}, "too many operands"},
    {{"read", "0"}, "missing operand"},
    {{"read", "0", "1", "2"}, "too many operands"},
    {{"write", "0x100"}, "missing operand"},
    {{"reg"}, "missing operand"},
    {{"reg", "PC", "1", "2"}, "too many operands"},
    {{"load"}, "missing operand"},
    {{"map", "1"}, "missing operand"},
    {{"read", "0xzz", "4"}, "bad address '0xzz'"},
    {{"read", "0", "4x"}, "bad length '4x'"},
    {{"read", "0", "0x80000000"}, "bad length"},
    {{"read", "0", "4", "--page", "65536"}, "bad page '65536'"},
    {{"write", "0", "1", "0x100000000"}, "bad word '0x100000000'"},
    {{"reg", "PC", "zz"}, "bad register value 'zz'"},
    {{"map", "1", "two"}, "bad address 'two'"},
    {{"pause", "--page", "1"}, "--page applies only to read and write"},
};

TEST(ToolsCliArguments, InvalidCommandLinesSayWhy) {
  for (const InvalidCase &c : InvalidCases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    Arguments parsed;
    std::string error;
    EXPECT_FALSE(KarvelCli::ParseArguments(c.arguments, parsed, error)) << line;
    EXPECT_NE(error.find(c.message), std::string::npos)
        << line << ": " << error;
  }
}

} // namespace
