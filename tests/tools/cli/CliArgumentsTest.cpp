// SPDX-License-Identifier: MIT
// The command-line rules of karvel: numbers, commands and their operands.
#include "cli/CliArguments.h"
#include "cli/LineEditor.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using KarvelCli::Arguments;
using KarvelCli::Command;
using KarvelTool::NumberStatus;

// Checks the number parser, the argument parser and the shell-line helpers in this process, mostly
// by looping over tables of cases. A row pairs an input with the outcome it must give, and the
// loops add the input to the failure message so that the row can be found. Valid command lines are
// compared field by field with an Arguments that starts from its defaults, invalid ones by a piece
// of their error text. Failed number parses are also checked for leaving the output as it was. The
// tables are constant or built anew, so the tests can run in any order.
struct NumberCase {
  const char *text;
  NumberStatus status;
  // Compared only when status is Ok; the 0 in the other rows just fills the place.
  int value;
};

constexpr NumberStatus Ok = NumberStatus::Ok;
// Bad is text that does not form a number, such as "12a"; Range is a well-formed number outside
// the limits, such as "4294967296".
constexpr NumberStatus Bad = NumberStatus::NotANumber;
constexpr NumberStatus Range = NumberStatus::OutOfRange;

// Words, addresses and register values: signed or unsigned 32-bit.
const NumberCase WordCases[] = {
    {"0", Ok, 0},
    {"42", Ok, 42},
    {"010", Ok, 10}, // decimal, not octal
    {"0x2A", Ok, 42},
    {"0X2a", Ok, 42},
    {"+7", Ok, 7},
    {"-1", Ok, -1},
    {"-0x10", Ok, -16},
    {"0xFFFFFFFF", Ok, -1},
    {"4294967295", Ok, -1},
    {"0x80000000", Ok, INT_MIN},
    {"-2147483648", Ok, INT_MIN},
    {"4294967296", Range, 0},
    {"-2147483649", Range, 0},
    {"0x1FFFFFFFFFFFFFFFFFFFF", Range, 0},
    {"99999999999999999999999", Range, 0},
    {"", Bad, 0},
    {"-", Bad, 0},
    {"0x", Bad, 0},
    {"12a", Bad, 0},
    {"0x1g", Bad, 0},
    {" 1", Bad, 0},
    {"1 ", Bad, 0},
    {"1.5", Bad, 0},
};

// Signed and unsigned spellings share one int: "0xFFFFFFFF" and "4294967295" both give -1. The
// accepted values thus run from -2147483648 to 4294967295, and the table holds both ends and the
// number just past each.
TEST(ToolsCliNumbers, WordsAreDecimalOrHexWithinThirtyTwoBits) {
  for (const NumberCase &c : WordCases) {
    // No row expects 12345, so the value shows whether a refused text wrote to the output.
    int value = 12345;
    EXPECT_EQ(KarvelTool::ParseWord(c.text, value), c.status) << c.text;
    EXPECT_EQ(value, c.status == Ok ? c.value : 12345) << c.text;
  }
}

// Both limits are passed in, and the accepted 0xFFFF equals the upper one. 65536 lies one above
// it, -1 one below the lower limit, and 0 one below a lower limit of 1.
TEST(ToolsCliNumbers, RangesAreInclusive) {
  std::int64_t value = 0;
  EXPECT_EQ(KarvelTool::ParseNumber("0xFFFF", 0, 0xFFFF, value), Ok);
  EXPECT_EQ(value, 0xFFFF);
  EXPECT_EQ(KarvelTool::ParseNumber("65536", 0, 0xFFFF, value), Range);
  EXPECT_EQ(KarvelTool::ParseNumber("-1", 0, 0xFFFF, value), Range);
  EXPECT_EQ(KarvelTool::ParseNumber("0", 1, 0xFFFF, value), Range);
  // Still the result of the first call: the three refusals in between left it alone.
  EXPECT_EQ(value, 0xFFFF);
}

TEST(ToolsCliNumbers, MessagesSayWhichWayAValueIsWrong) {
  // The rejected text comes back as it was typed, and the limit 0xFFFF is printed in decimal,
  // while 0xFFFFFFFF below is printed in hex.
  EXPECT_EQ(KarvelTool::NumberError(Range, "65536", 0, 0xFFFF),
            "65536 is out of range (0 to 65535)");
  EXPECT_EQ(KarvelTool::NumberError(Range, "-1", 1, 0xFFFFFFFF),
            "-1 is out of range (1 to 0xffffffff)");
  // The limits 0 and 1 are passed here too but do not appear, since a text that is no number has
  // no side to be wrong on.
  EXPECT_EQ(KarvelTool::NumberError(Bad, "0xzz", 0, 1),
            "'0xzz' is not a number (decimal or 0x-hex expected)");
}

struct ValidCase {
  std::vector<std::string> arguments;
  Arguments expected;
};

// Starts from a default Arguments, so a field that a case does not set must keep its default. The
// label CPU_1 is spelled out here, so a changed default label in the parser makes the cases fail.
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
  // An option may follow the command and may join its value with an equals sign.
  cases.push_back({{"resume", "--cpu=X"}, Expect(Command::Resume, "X")});
  // An empty label that was given stays empty; it does not fall back to CPU_1.
  cases.push_back({{"--cpu", "", "info"}, Expect(Command::Info, "")});

  Arguments read = Expect(Command::Read, "CPU_2");
  read.address = 0x100;
  read.length = 8;
  read.page = 3;
  cases.push_back(
      {{"--cpu", "CPU_2", "read", "0x100", "8", "--page", "3"}, read});

  // The largest length, with the address -1 standing for 0xFFFFFFFF in a signed field.
  Arguments longest = Expect(Command::Read);
  longest.address = -1;
  longest.length = 0xFFFFFFFF;
  cases.push_back({{"read", "-1", "0xffffffff"}, longest});

  Arguments dump = Expect(Command::Dump);
  dump.address = 0x200;
  dump.length = 0x100000;
  dump.page = 1;
  dump.fileName = "mem.bin";
  cases.push_back(
      {{"dump", "0x200", "0x100000", "mem.bin", "--page", "1"}, dump});

  // After "--" the word "-x.bin" is an operand although it starts with a dash. The file comes
  // before the address here, the reverse of dump.
  Arguments restore = Expect(Command::Restore, "DSP");
  restore.address = 0x10;
  restore.fileName = "-x.bin";
  cases.push_back(
      {{"restore", "--cpu", "DSP", "--", "-x.bin", "0x10"}, restore});

  // The script file is optional. The first push copies shell before fileName is set, so these
  // lines must keep their order.
  Arguments shell = Expect(Command::Shell);
  cases.push_back({{"shell"}, shell});
  shell.fileName = "commands.txt";
  cases.push_back({{"shell", "commands.txt"}, shell});

  Arguments json = Expect(Command::Reg);
  json.json = true;
  json.registerName = "SP";
  cases.push_back({{"reg", "SP", "--json"}, json});

  // Values are kept as unsigned patterns, whether written in hex or decimal: 2147483647 is
  // 0x7FFFFFFF. The page is at its upper limit.
  Arguments write = Expect(Command::Write);
  write.address = 0x10;
  write.page = 0xFFFF;
  write.values = {1, 0xFFFFFFFF, 0x7FFFFFFF};
  cases.push_back(
      {{"write", "--page=0xffff", "0x10", "1", "0xffffffff", "2147483647"},
       write});

  Arguments regRead = Expect(Command::Reg);
  regRead.registerName = "PC";
  cases.push_back({{"reg", "PC"}, regRead});

  // A second operand turns the read into a write, so only the flag and the value differ from
  // regRead. 0xfffffffe is stored as -2.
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

  // Every command answers in JSON.
  Arguments jsonPause = Expect(Command::Pause);
  jsonPause.json = true;
  cases.push_back({{"--json", "pause"}, jsonPause});

  // Two units from the last address run past the end; the parser records the wrap flag beside
  // them.
  Arguments bytes = Expect(Command::Read);
  bytes.address = -1;
  bytes.length = 2;
  bytes.width = 2;
  bytes.wrap = true;
  cases.push_back(
      {{"read", "0xffffffff", "2", "--width", "2", "--wrap"}, bytes});

  Arguments fill = Expect(Command::Fill);
  fill.address = 0x40;
  fill.length = 16;
  fill.fillValue = 0xA5;
  cases.push_back({{"fill", "0x40", "16", "0xa5"}, fill});

  Arguments verify = Expect(Command::Verify);
  verify.address = 0x40;
  verify.fileName = "mem.bin";
  cases.push_back({{"verify", "mem.bin", "0x40"}, verify});

  cases.push_back({{"list"}, Expect(Command::List)});
  cases.push_back({{"regs", "--cpu", "C"}, Expect(Command::Regs, "C")});
  return cases;
}

// The comparison is written out by hand, so a field added to Arguments goes unchecked until it
// gets a line here.
TEST(ToolsCliArguments, ValidCommandLinesFillEveryField) {
  for (const ValidCase &c : ValidCases()) {
    const std::string line = ::testing::PrintToString(c.arguments);
    Arguments parsed;
    std::string error;
    // Fatal, since the fields mean nothing after a failed parse.
    ASSERT_TRUE(KarvelCli::ParseArguments(c.arguments, parsed, error))
        << line << ": " << error;
    const Arguments &e = c.expected;
    EXPECT_FALSE(parsed.help) << line;
    EXPECT_EQ(parsed.label, e.label) << line;
    EXPECT_EQ(parsed.command, e.command) << line;
    EXPECT_EQ(parsed.address, e.address) << line;
    EXPECT_EQ(parsed.length, e.length) << line;
    EXPECT_EQ(parsed.page, e.page) << line;
    EXPECT_EQ(parsed.values, e.values) << line;
    EXPECT_EQ(parsed.registerName, e.registerName) << line;
    EXPECT_EQ(parsed.writeRegister, e.writeRegister) << line;
    EXPECT_EQ(parsed.registerValue, e.registerValue) << line;
    EXPECT_EQ(parsed.fileName, e.fileName) << line;
    EXPECT_EQ(parsed.first, e.first) << line;
    EXPECT_EQ(parsed.second, e.second) << line;
    EXPECT_EQ(parsed.json, e.json) << line;
    EXPECT_EQ(parsed.width, e.width) << line;
    EXPECT_EQ(parsed.wrap, e.wrap) << line;
    EXPECT_EQ(parsed.fillValue, e.fillValue) << line;
  }
}

// A shell line takes the shell's own --cpu and --json unless it gives its
// own; nothing else carries over from one line to the next.
TEST(ToolsCliArguments, ShellLinesInheritTheOuterCpuAndJson) {
  Arguments outer;
  std::string error;
  ASSERT_TRUE(KarvelCli::ParseArguments({"--cpu", "CPU_2", "--json", "shell"},
                                        outer, error))
      << error;
  EXPECT_TRUE(outer.labelGiven);
  struct LineCase {
    std::vector<std::string> words;
    const char *label;
    bool json;
  };
  // The first row takes both settings from outer. The others give their own label and still
  // inherit JSON, so the two settings are inherited separately.
  const LineCase cases[] = {
      {{"reg", "PC"}, "CPU_2", true},
      {{"--cpu", "CPU_3", "info"}, "CPU_3", true},
      {{"read", "0", "4", "--cpu", "CPU_1"}, "CPU_1", true},
  };
  for (const LineCase &c : cases) {
    const std::string line = ::testing::PrintToString(c.words);
    Arguments parsed;
    ASSERT_TRUE(KarvelCli::ParseArguments(c.words, parsed, error, outer))
        << line << ": " << error;
    EXPECT_EQ(parsed.label, c.label) << line;
    EXPECT_EQ(parsed.json, c.json) << line;
    // The outer command was shell; inheriting it would make the line start another shell.
    EXPECT_EQ(parsed.command == Command::Shell, false) << line;
  }
  // Without an outer Arguments the defaults hold, and labelGiven tells a default CPU_1 from one
  // that was typed.
  Arguments plain;
  ASSERT_TRUE(KarvelCli::ParseArguments({"info"}, plain, error));
  EXPECT_EQ(plain.label, "CPU_1");
  EXPECT_FALSE(plain.labelGiven);
  EXPECT_FALSE(plain.json);
  // The question is answered from the raw words, even for a line that does not parse, so that its
  // error can be given as JSON. After "--" the same word is an operand.
  EXPECT_TRUE(KarvelCli::AsksForJson({"read", "--json", "0xzz"}));
  EXPECT_FALSE(KarvelCli::AsksForJson({"load", "--", "--json"}));
}

// Help and version parse successfully with help set and the text in printText. A true result
// therefore does not mean that there is a command to run.
TEST(ToolsCliArguments, HelpAndVersionAreAnswersOfTheirOwn) {
  struct PrintCase {
    std::vector<std::string> arguments;
    const char *text;
  };
  // The fragments tell the general help from that of a single command: "-h" after read or dump
  // must show that command's own operands.
  const PrintCase cases[] = {
      {{"--help"}, "Usage: karvel [OPTIONS] [COMMAND]"},
      {{"-h"}, "Exit status (the same for every Karvel tool)"},
      {{"--cpu", "X", "-h"}, "shell"},
      {{"read", "--help"}, "Usage: karvel read [OPTIONS] ADDR LEN"},
      {{"dump", "-h"}, "ADDR LEN FILE"},
      {{"--version"}, "karvel "},
  };
  for (const PrintCase &c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    Arguments parsed;
    std::string error;
    ASSERT_TRUE(KarvelCli::ParseArguments(c.arguments, parsed, error))
        << line << ": " << error;
    EXPECT_TRUE(parsed.help) << line;
    EXPECT_NE(parsed.printText.find(c.text), std::string::npos)
        << line << ": " << parsed.printText;
  }
}

struct InvalidCase {
  std::vector<std::string> arguments;
  const char *message;
};

// Each message is a fragment that the error must contain. The row for "raed" stops before the
// question mark, so more suggestions may follow read. LEN does not take -1 as 0xffffffff the way
// an address does, because its range starts at 1.
const InvalidCase InvalidCases[] = {
    {{}, "no command given"},
    {{"--cpu", "CPU_2"}, "no command given"},
    {{"frobnicate"}, "unknown command 'frobnicate' (karvel --help lists them)"},
    {{"raed", "0", "1"}, "unknown command 'raed'; did you mean read"},
    {{"Info"}, "unknown command 'Info'; did you mean info?"},
    {{"mdq", "0"}, "unknown command 'mdq'; did you mean mdw, mdh or mdb?"},
    {{"--verbose", "info"}, "--verbose"},
    {{"--cpu"}, "--cpu"},
    {{"read", "0", "4", "--page"}, "--page"},
    {{"info", "extra"}, "info: unexpected 'extra'"},
    {{"read", "0"}, "LEN is required"},
    {{"read", "0", "1", "2"}, "read: unexpected '2'"},
    {{"write", "0x100"}, "VALUE is required"},
    {{"reg"}, "NAME is required"},
    {{"reg", "PC", "1", "2"}, "reg: unexpected '2'"},
    {{"load"}, "FILE is required"},
    {{"map", "1"}, "SECOND is required"},
    {{"dump", "0", "4"}, "FILE is required"},
    {{"restore", "mem.bin"}, "ADDR is required"},
    {{"read", "0xzz", "4"}, "ADDR: '0xzz' is not a number"},
    {{"read", "0", "4x"}, "LEN: '4x' is not a number"},
    {{"read", "0", "0"}, "LEN: 0 is out of range (1 to 0xffffffff)"},
    {{"read", "0", "-1"}, "LEN: -1 is out of range"},
    {{"dump", "0", "0x100000000", "f"}, "LEN: 0x100000000 is out of range"},
    {{"read", "0", "4", "--page", "65536"},
     "--page: 65536 is out of range (0 to 65535)"},
    {{"write", "0", "1", "0x100000000"},
     "VALUE: 0x100000000 is out of range (-2147483648 to 0xffffffff)"},
    {{"write", "0", "1", "--width", "3"}, "--width"},
    {{"reg", "PC", "zz"}, "VALUE: 'zz' is not a number"},
    {{"map", "1", "two"}, "SECOND: 'two' is not a number"},
    {{"pause", "--page", "1"}, "pause: unexpected '--page'"},
    {{"read", "0", "4", "--width", "3"}, "--width"},
    {{"fill", "0", "4"}, "VALUE is required"},
    {{"verify", "f.bin"}, "ADDR is required"},
    {{"list", "extra"}, "list: unexpected 'extra'"},
    {{"pause", "--wrap"}, "pause: unexpected '--wrap'"},
};

// Wants both a refusal and the right reason, so a line refused for another cause fails too.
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

TEST(ToolsCliShellLines, SplitAtBlanksWithQuotes) {
  struct SplitCase {
    const char *line;
    std::vector<std::string> words;
  };
  // A quoted part joins the text around it, so a'b c'd is one word, and a pair of quotes with
  // nothing between them is an empty word. A carriage return counts as a blank, and one kind of
  // quote may stand inside the other.
  const SplitCase cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"read 0x100 4", {"read", "0x100", "4"}},
      {"  --cpu  CPU_2\tinfo\r", {"--cpu", "CPU_2", "info"}},
      {"load 'my prog.out'", {"load", "my prog.out"}},
      {"load \"it's.out\"", {"load", "it's.out"}},
      {"--cpu ''  info", {"--cpu", "", "info"}},
      {"a'b c'd", {"ab cd"}},
  };
  for (const SplitCase &c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(KarvelCli::SplitLine(c.line, words, error)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(KarvelCli::SplitLine("load 'open", words, error));
  // The error names the quote that was left open.
  EXPECT_EQ(error, "unterminated '");
}

// Tab completes a command in first place (after any global options) and a
// register name right after "reg"; anywhere else it offers nothing.
TEST(ToolsCliShellLines, CompletionKnowsWhereItIs) {
  using KarvelCli::CompletionFor;
  using KarvelCli::CompletionKind;
  // The trailing blank matters: it ends the last word, so the kind is that of the word about to
  // start. After "--cpu " that is a label, and after "--cpu CPU_2 " a command again. Inside an
  // open quote nothing is offered.
  const std::pair<const char *, CompletionKind> cases[] = {
      {"", CompletionKind::Command},
      {"--json ", CompletionKind::Command},
      {"--cpu CPU_2 ", CompletionKind::Command},
      {"--cpu ", CompletionKind::Label},
      {"info --cpu ", CompletionKind::Label},
      {"reg ", CompletionKind::Register},
      {"--cpu X reg ", CompletionKind::Register},
      {"reg PC ", CompletionKind::None},
      {"read ", CompletionKind::None},
      {"load 'open ", CompletionKind::None},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CompletionFor(c.first), c.second) << "'" << c.first << "'";
  const std::vector<std::string> names = KarvelCli::CommandNames();
  // The matches keep the order of the list they come from: resume stands before restore, which
  // sorting would reverse.
  EXPECT_EQ(
      KarvelCli::Completions(names, "re"),
      (std::vector<std::string>{"read", "reg", "regs", "resume", "restore"}));
  // A name equal to the prefix is a match too, so R1 is offered beside R10.
  EXPECT_EQ(KarvelCli::Completions({"R1", "R10", "PC"}, "R1"),
            (std::vector<std::string>{"R1", "R10"}));
}

} // namespace
