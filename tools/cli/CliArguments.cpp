// SPDX-License-Identifier: MIT
#include "cli/CliArguments.h"

#include "common/Numbers.h"
#include "common/Suggestions.h"
#include "common/ToolApp.h"
#include "common/UnitMemory.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <memory>

namespace KarvelCli {
namespace {

// Turns the words of a command line, or of a shell line cut up by SplitLine(), into one filled
// Arguments. ParseArguments() resets the result, builds a Parser whose CLI11 options write
// straight into its fields, parses, and leaves to CheckShape() what options alone do not settle:
// the chosen command, surplus words and the widths implied by names such as mdw. CommandNames()
// and Usage() build the same Parser over a throwaway Arguments, so completion, help and parsing
// share one table. Because the options hold references, an Arguments must outlive the Parser built
// on it.
constexpr std::int64_t MaxLength = std::numeric_limits<std::uint32_t>::max();

constexpr const char *Footer =
    R"(Reaches one CPU of a debugger that publishes its CPUs through libKarvel
(for example karvel-sim), from the current directory, whose
trace_client_config.txt names the debugger (TargetAdapterFactory.Proxy), or
through --config FILE and --connect HOST:PORT.
Each command has its own help: karvel read --help.

Numbers are decimal or 0x-hex; words, addresses and register values may be
given as signed or unsigned 32-bit values. Addresses and lengths count target
units of 1, 2 or 4 bytes, by the CPU's target type; a 32-bit word holds 4, 2
or 1 units, the lowest address in the lowest bits. Transfers of any length
are split into calls that fit one Ice message (Ice.MessageSizeMax of
trace_client_config.txt, 1024 KiB by default), and into smaller ones when
the debugger's own limit is lower. A transfer that would run past address
0xffffffff is refused unless --wrap lets it go on at 0. On a terminal, a
transfer that runs longer than a second shows its progress, rate and time
left. Ctrl-C stops a transfer between two calls (exit status 130); an
interrupted dump keeps what it read as FILE.partial. verify exits with 1
when memory and file differ.

With --json every answer is one JSON object a line, and so is every error:
{"error": REASON, "exit": STATUS}.

When a call fails because the CPU was withdrawn or the debugger restarted,
karvel looks the label up once more and says which it was; values from a
failed call are never printed.

In an IceGrid lab (a file with Ice.Default.Locator and no
TargetAdapterFactory.Proxy), list shows every CPU of every debugger the
registry knows as DEBUGGER/LABEL, and --cpu finds its CPU among them: a label
that one debugger publishes, or DEBUGGER/LABEL where several do. --debugger
ID picks the debugger registered under adapter id ID.

shell runs one command a line (the same form as on this command line, with
'...' or "..." around words with blanks) over one connection; the --cpu and
--json given before "shell" apply to every line that gives none (a --cpu
label that is not published fails at once, with status 5). From a script
or a pipe it prints one answer a line; a failed command answers "error:
REASON" and the shell goes on, and its exit status is that of the first
command that failed. On a terminal it prompts, keeps a history, edits lines
and completes command names, CPU labels and register names (Tab); "help"
lists the commands, "quit" or "exit" (or Ctrl-D) leaves.)";

CLI::App *Subcommand(CLI::App &app, const char *name, const char *what) {
  CLI::App *command = app.add_subcommand(name, what);
  // Global options may follow the command: "karvel pause --cpu CPU_2".
  command->fallthrough();
  return command;
}

// The address is kept in an int, so one from 0x80000000 up is held as a negative number:
// 0xfffffff0 is -16. Word() is a transform, so it works on the text before CLI11 converts it to an
// int.
void AddAddress(CLI::App &command, const char *name, int &value) {
  command.add_option(name, value, "target address")
      ->required()
      ->type_name("WORD")
      ->transform(KarvelTool::Word());
}

// The range is that of the unsigned short it fills, so a page that passes the check cannot be cut
// off when stored.
void AddPage(CLI::App &command, unsigned short &page) {
  command.add_option("--page", page, "memory page, 0 to 65535 (default 0)")
      ->type_name("P")
      ->transform(KarvelTool::Number(0, 0xFFFF));
}

void AddWrap(CLI::App &command, bool &wrap) {
  command.add_flag("--wrap", wrap,
                   "let the transfer run past 0xffffffff and go on at 0");
}

// Runs from 1 to 0xffffffff, the most the 32-bit field holds; MaxLength is a 64-bit constant
// because that number does not fit a signed 32-bit one. A length of 0 is refused here, before any
// transfer is set up.
void AddLength(CLI::App &command, std::uint32_t &length) {
  command.add_option("LEN", length, "number of target units, at least 1")
      ->required()
      ->type_name("N")
      ->transform(KarvelTool::Number(1, MaxLength));
}

// Declares every option and subcommand in its constructor; parsing itself is done later on `app`.
// Several subcommands write the same fields of Arguments, which works because one parse accepts at
// most one of them.
struct Parser {
  CLI::App app{"karvel: a trace tool's command line for one target CPU.",
               "karvel"};
  // Borrowed pointers: `app` owns the subcommands, so they are valid as long as this Parser. The
  // order is that of the Add() calls, and CommandNames() returns it.
  std::vector<std::pair<CLI::App *, Command>> commands;

  /// A shell line (`commandLine` false) takes no connection options: the
  /// shell is connected already.
  Parser(Arguments &parsed, bool commandLine) {
    // Without --cpu the bound label stays as it was, so the default or the shell's label must be
    // in place before parsing.
    app.add_option("--cpu", parsed.label, "the CPU's label (default CPU_1)")
        ->type_name("LABEL");
    if (commandLine)
      KarvelTool::AddConnectionOptions(app, parsed.connection,
                                       KarvelTool::ConnectKey::FactoryProxy);
    app.add_flag("--json", parsed.json,
                 "answer in JSON, errors included, one object a line");
    // Zero commands are allowed so that a missing or misspelt one gets as far as CheckShape(),
    // which words the error and suggests names. The limit of one also means that a later word
    // equal to a command name, say a file called dump, is taken as an operand.
    app.require_subcommand(0, 1);

    Add(Command::List, "list",
        "every published CPU: label, cpu id, target type, simulator flag");

    Add(Command::Info, "info",
        "label, processor id fields and type, target type, silicon revision, "
        "simulator flag");

    CLI::App *read = Add(Command::Read, "read",
                         "hex dump of LEN target units from ADDR, 4 words a "
                         "line; with --width, 16 bytes a line and their "
                         "ASCII, like xxd");
    // CLI11 fills operands in the order they are added, so the order of these calls is the syntax:
    // ADDR, then LEN.
    AddAddress(*read, "ADDR", parsed.address);
    AddLength(*read, parsed.length);
    AddPage(*read, parsed.page);
    // 0 is not a member of the list, so a width of 0 afterwards can only mean that the option was
    // not given.
    read->add_option("--width", parsed.width,
                     "bytes a column, 1, 2 or 4 (little-endian values), "
                     "with an ASCII column")
        ->type_name("W")
        ->check(CLI::IsMember({1, 2, 4}));
    AddWrap(*read, parsed.wrap);

    CLI::App *write = Add(Command::Write, "write",
                          "write one target unit per VALUE from ADDR; with "
                          "--width, W little-endian bytes per VALUE");
    AddAddress(*write, "ADDR", parsed.address);
    // Bound to a vector, the operand takes all the values that follow, and at least one because it
    // is required. Whether each fits a unit cannot be checked yet: the unit size comes from the
    // CPU's target type, unknown while parsing.
    write
        ->add_option("VALUE", parsed.values,
                     "values, each of which must fit a unit (or --width "
                     "bytes), as unsigned or signed")
        ->required()
        ->type_name("VALUE")
        ->transform(KarvelTool::WordValue());
    write
        ->add_option("--width", parsed.width,
                     "bytes a value, 1, 2 or 4, in whole units all "
                     "together (as read --width shows them)")
        ->type_name("W")
        ->check(CLI::IsMember({1, 2, 4}));
    AddPage(*write, parsed.page);
    AddWrap(*write, parsed.wrap);

    CLI::App *fill = Add(Command::Fill, "fill",
                         "write VALUE into each of LEN target units from "
                         "ADDR");
    AddAddress(*fill, "ADDR", parsed.address);
    AddLength(*fill, parsed.length);
    // Added after LEN: in "fill 0x100 16 0xff" the 16 is the length and 0xff the value.
    fill->add_option("VALUE", parsed.fillValue,
                     "the value of one unit (it must fit the unit size)")
        ->required()
        ->type_name("VALUE")
        ->transform(KarvelTool::WordValue());
    AddPage(*fill, parsed.page);
    AddWrap(*fill, parsed.wrap);

    CLI::App *reg = Add(Command::Reg, "reg",
                        "read a register, or write VALUE and read it back");
    reg->add_option("NAME", parsed.registerName, "register name")->required();
    // Optional, and its presence alone turns the read into a write. "reg NAME 0" leaves
    // registerValue at 0, just as "reg NAME" does, so CheckShape() counts the operand instead of
    // looking at its value.
    reg->add_option("VALUE", parsed.registerValue, "32-bit value to write")
        ->type_name("WORD")
        ->transform(KarvelTool::Word());

    Add(Command::Regs, "regs",
        "the register names the CPU knows, for CPUs with a known table "
        "(karvel-sim's)");

    Add(Command::Pause, "pause", "halt the CPU");
    Add(Command::Resume, "resume", "let the CPU run");

    CLI::App *load = Add(Command::Load, "load",
                         "ask the debugger to load a program file that "
                         "exists here (sent as an absolute path); the "
                         "debugger's answer is not known: the host "
                         "interface reports none");
    load->add_option("FILE", parsed.fileName, "program file")->required();
    load->add_flag("--remote", parsed.remoteFile,
                   "FILE is on the debugger's machine: sent as given, "
                   "without looking for it here");

    CLI::App *map =
        Add(Command::Map, "map", "change the memory map (two target values)");
    // Both values are required, so giving one is a usage error and never a call with the other
    // left at 0.
    map->add_option("FIRST", parsed.first)
        ->required()
        ->type_name("WORD")
        ->transform(KarvelTool::Word());
    map->add_option("SECOND", parsed.second)
        ->required()
        ->type_name("WORD")
        ->transform(KarvelTool::Word());

    CLI::App *dump = Add(Command::Dump, "dump",
                         "copy LEN target units from ADDR into FILE, raw, "
                         "unit by unit, each unit little-endian");
    AddAddress(*dump, "ADDR", parsed.address);
    AddLength(*dump, parsed.length);
    dump->add_option("FILE", parsed.fileName,
                     "file to write; it is written as FILE.partial and "
                     "renamed when complete, and an interrupted dump "
                     "leaves FILE.partial")
        ->required();
    AddPage(*dump, parsed.page);
    AddWrap(*dump, parsed.wrap);

    CLI::App *restore = Add(Command::Restore, "restore",
                            "write the raw units of FILE (as dump writes "
                            "them) to target memory from ADDR");
    // Here FILE comes before ADDR, the reverse of dump, and there is no LEN: `length` stays 0 for
    // this command and for verify.
    restore->add_option("FILE", parsed.fileName, "file to read")->required();
    AddAddress(*restore, "ADDR", parsed.address);
    AddPage(*restore, parsed.page);
    AddWrap(*restore, parsed.wrap);

    CLI::App *verify = Add(Command::Verify, "verify",
                           "compare target memory from ADDR with the raw "
                           "units of FILE; exit status 1 when they differ, "
                           "naming the first unit that does");
    verify->add_option("FILE", parsed.fileName, "file to compare with")
        ->required();
    AddAddress(*verify, "ADDR", parsed.address);
    AddPage(*verify, parsed.page);
    AddWrap(*verify, parsed.wrap);

    // OpenOCD's names and forms, by byte address as gdb counts.
    const struct {
      // The last letter is data too: CheckShape() takes the width from it, w for 4 bytes, h for 2
      // and anything else for 1. A name added to this table must follow that.
      const char *name;
      Command command;
      const char *what;
    } byteCommands[] = {
        {"mdw", Command::ByteDump,
         "show COUNT 32-bit words from byte address BYTEADDR (as OpenOCD "
         "and the bridge's monitor)"},
        {"mdh", Command::ByteDump, "show COUNT 16-bit halfwords, as mdw"},
        {"mdb", Command::ByteDump, "show COUNT bytes, as mdw"},
        {"mww", Command::ByteWrite,
         "write VALUE as a 32-bit word at byte address BYTEADDR, COUNT "
         "times"},
        {"mwh", Command::ByteWrite, "write a 16-bit halfword, as mww"},
        {"mwb", Command::ByteWrite, "write a byte, as mww"},
    };
    for (const auto &entry : byteCommands) {
      CLI::App *command = Add(entry.command, entry.name, entry.what);
      // A byte address can need more than 32 bits: with 4-byte units the last unit, 0xffffffff,
      // begins at byte 0x3fffffffc. Hence the 64-bit field and a limit of its own instead of
      // Word().
      command
          ->add_option("BYTEADDR", parsed.byteAddress,
                       "byte address: the unit address times the unit size")
          ->required()
          ->type_name("ADDR")
          ->transform(KarvelTool::Number(
              0, static_cast<std::int64_t>(KarvelTool::MaxByteAddress)));
      // VALUE has to be added between BYTEADDR and COUNT. In "mwb 0x20 0xff 4" the 4 is then the
      // count, while "mdb 0x20 4", which has no VALUE, reads its second operand as the count.
      if (entry.command == Command::ByteWrite)
        command
            ->add_option("VALUE", parsed.fillValue,
                         "the value, unsigned or signed; it must fit")
            ->required()
            ->type_name("VALUE")
            ->transform(KarvelTool::WordValue());
      command
          ->add_option("COUNT", parsed.count, "how many, 1 to 4096 (default 1)")
          ->type_name("N")
          ->transform(KarvelTool::Number(1, KarvelTool::MaxByteCount));
    }

    CLI::App *shell = Add(Command::Shell, "shell",
                          "run commands from SCRIPT, or from standard input, "
                          "over one connection; interactive on a terminal");
    shell->add_option("SCRIPT", parsed.fileName, "file of commands");

    // Set last: subcommands would copy it into their own help.
    KarvelTool::Configure(app, Footer);
    // Extra words reach the top; Run() names them.
    app.allow_extras();
  }

  // Creates the subcommand and pairs it with its Command in one step. One created without this
  // call would parse, but CheckShape() would not recognise it and CommandNames() would not list
  // it.
  CLI::App *Add(Command command, const char *name, const char *what) {
    CLI::App *sub = Subcommand(app, name, what);
    commands.emplace_back(sub, command);
    return sub;
  }
};

// Expects a parse that succeeded. It reports a missing command, an unknown one or a surplus word,
// in that order, and only then fills the fields that depend on the command's name or on which
// options were given.
bool CheckShape(const Parser &parser, Arguments &parsed, std::string &error) {
  const CLI::App *chosen = nullptr;
  // At most one subcommand can have been parsed, so the loop needs no early exit.
  for (const auto &entry : parser.commands)
    if (entry.first->parsed()) {
      chosen = entry.first;
      parsed.command = entry.second;
    }
  const std::vector<std::string> extras = parser.app.remaining();
  if (!chosen) {
    if (extras.empty()) {
      error = "no command given";
      return false;
    }
    // The first word left over is taken for the misspelt command: of "raed 0x10 4" all three words
    // remain, and "raed" is compared with the known names.
    std::vector<std::string> names;
    for (const auto &entry : parser.commands)
      names.push_back(entry.first->get_name());
    const std::string hint = KarvelTool::DidYouMean(
        KarvelTool::CloseNames(extras.front(), names, 2));
    error = "unknown command '" + extras.front() + "'" +
            (hint.empty() ? std::string(" (karvel --help lists them)")
                          : "; " + hint);
    return false;
  }
  // The command was found but has no operand for this word: "pause now" gives "pause: unexpected
  // 'now'".
  if (!extras.empty()) {
    error = chosen->get_name() + ": unexpected '" + extras.front() + "'";
    return false;
  }
  // The command must be tested first: CLI11's count() throws for a name the subcommand does not
  // have, and most have no VALUE.
  parsed.writeRegister =
      parsed.command == Command::Reg && chosen->count("VALUE") > 0;
  if (parsed.command == Command::ByteDump ||
      parsed.command == Command::ByteWrite) {
    // mdw and mww give 4, mdh and mwh 2, mdb and mwb 1. These commands offer no --width, so
    // nothing the user chose is overwritten.
    const char size = chosen->get_name().back();
    parsed.width = size == 'w' ? 4 : size == 'h' ? 2 : 1;
  }
  // Joined with the old value, not assigned, so that a --cpu given to the shell still counts as
  // given on lines that name no CPU.
  parsed.labelGiven = parsed.labelGiven || parser.app.count("--cpu") > 0;
  return true;
}

} // namespace

// A request for help also returns true, with `help` set and `command` still at Info because
// CheckShape() was skipped; callers must look at `help` before they run anything.
bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error,
                    const Arguments &defaults) {
  // Clears what an earlier line left behind. `defaults` is read after this, so it must not be the
  // same object as `parsed`.
  parsed = Arguments();
  parsed.label = defaults.label;
  parsed.labelGiven = defaults.labelGiven;
  parsed.json = defaults.json;
  // Defaults come only from a shell's command line, to its lines.
  const bool shellLine = defaults.command == Command::Shell;
  // Built only now, since the inherited label and json have to be in the fields before options may
  // replace them.
  Parser parser(parsed, !shellLine);
  const KarvelTool::ParseOutcome outcome =
      KarvelTool::Parse(parser.app, arguments);
  switch (outcome.kind) {
  case KarvelTool::ParseOutcome::Printed:
    parsed.help = true;
    parsed.printText = outcome.text;
    return true;
  case KarvelTool::ParseOutcome::Error:
    error = outcome.text;
    return false;
  case KarvelTool::ParseOutcome::Run:
    break;
  }
  return CheckShape(parser, parsed, error);
}

// Goes through the line once, with `quote` holding the open quote character or 0. Quotes join what
// touches them: load 'my file'.out gives "load" and "my file.out". Inside one kind of quote the
// other is an ordinary character, and a backslash is ordinary everywhere. On failure `words` may
// already hold the words before the open quote.
bool SplitLine(const std::string &line, std::vector<std::string> &words,
               std::string &error) {
  words.clear();
  std::string word;
  // Kept apart from `word` being non-empty, so that '' or "" yields an empty word instead of
  // vanishing.
  bool inWord = false;
  char quote = 0;
  for (const char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) {
    error = std::string("unterminated ") + quote;
    return false;
  }
  // The last word has no blank after it to end it, so it is added here.
  if (inWord)
    words.push_back(word);
  return true;
}

// Compares the raw words without a Parser, which is why it also works on lines that fail to parse.
// It stops at "--", after which words are operands and no longer options.
bool AsksForJson(const std::vector<std::string> &arguments) {
  for (const std::string &argument : arguments) {
    if (argument == "--")
      return false;
    if (argument == "--json")
      return true;
  }
  return false;
}

std::vector<std::string> CommandNames() {
  Arguments ignored;
  // The Parser needs fields to bind to even though nothing is parsed. Leaving out the connection
  // options does not change the list of commands.
  Parser parser(ignored, false);
  std::vector<std::string> names;
  for (const auto &entry : parser.commands)
    names.push_back(entry.first->get_name());
  return names;
}

std::string Usage() {
  Arguments ignored;
  // Built as for a command line, so that the help includes the connection options.
  Parser parser(ignored, true);
  return parser.app.help();
}

} // namespace KarvelCli
