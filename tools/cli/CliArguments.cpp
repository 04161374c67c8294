#include "CliArguments.h"

#include "Numbers.h"
#include "ToolApp.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <memory>

namespace KarvelCli {
namespace {

constexpr std::int64_t MaxLength = std::numeric_limits<std::uint32_t>::max();

constexpr const char *Footer =
    R"(Reaches one CPU of a debugger that publishes its CPUs through libKarvel
(for example karvel-sim), from the current directory, whose
trace_client_config.txt names the debugger (TargetAdapterFactory.Proxy).
Each command has its own help: karvel read --help.

Numbers are decimal or 0x-hex; words, addresses and register values may be
given as signed or unsigned 32-bit values. Addresses and lengths count target
units of 1, 2 or 4 bytes, by the CPU's target type; a 32-bit word holds 4, 2
or 1 units, the lowest address in the lowest bits. Transfers of any length
are split into calls that fit one Ice message (Ice.MessageSizeMax of
trace_client_config.txt, 1024 KiB by default).

shell runs one command a line (the same form as on this command line, with
'...' or "..." around words with blanks) over one connection and prints one
answer a line; a failed command answers "error: REASON" and the shell goes
on. Its exit status is that of the first command that failed.)";

CLI::App *Subcommand(CLI::App &app, const char *name, const char *what) {
  CLI::App *command = app.add_subcommand(name, what);
  // Global options may follow the command: "karvel pause --cpu CPU_2".
  command->fallthrough();
  return command;
}

void AddAddress(CLI::App &command, const char *name, int &value) {
  command.add_option(name, value, "target address")
      ->required()
      ->type_name("WORD")
      ->transform(KarvelTool::Word());
}

void AddPage(CLI::App &command, unsigned short &page) {
  command.add_option("--page", page, "memory page, 0 to 65535 (default 0)")
      ->type_name("P")
      ->transform(KarvelTool::Number(0, 0xFFFF));
}

void AddLength(CLI::App &command, std::uint32_t &length) {
  command.add_option("LEN", length, "number of target units, at least 1")
      ->required()
      ->type_name("N")
      ->transform(KarvelTool::Number(1, MaxLength));
}

struct Parser {
  CLI::App app{"karvel: a trace tool's command line for one target CPU.",
               "karvel"};
  std::vector<std::pair<CLI::App *, Command>> commands;

  explicit Parser(Arguments &parsed) {
    app.add_option("--cpu", parsed.label, "the CPU's label (default CPU_1)")
        ->type_name("LABEL");
    app.add_flag("--json", parsed.json,
                 "answer info, read and reg in JSON, one object a line");
    app.require_subcommand(0, 1);

    Add(Command::Info, "info",
        "label, processor id fields and type, target type, silicon revision, "
        "simulator flag");

    CLI::App *read = Add(Command::Read, "read",
                         "hex dump of LEN target units from ADDR, 4 words a "
                         "line");
    AddAddress(*read, "ADDR", parsed.address);
    AddLength(*read, parsed.length);
    AddPage(*read, parsed.page);

    CLI::App *write = Add(Command::Write, "write",
                          "write 32-bit words from ADDR (each holds 4 / "
                          "unit-size units, lowest unit first)");
    AddAddress(*write, "ADDR", parsed.address);
    write->add_option("WORD", parsed.words, "32-bit words")
        ->required()
        ->type_name("WORD")
        ->transform(KarvelTool::Word());
    AddPage(*write, parsed.page);

    CLI::App *reg = Add(Command::Reg, "reg",
                        "read a register, or write VALUE and read it back");
    reg->add_option("NAME", parsed.registerName, "register name")->required();
    reg->add_option("VALUE", parsed.registerValue, "32-bit value to write")
        ->type_name("WORD")
        ->transform(KarvelTool::Word());

    Add(Command::Pause, "pause", "halt the CPU");
    Add(Command::Resume, "resume", "let the CPU run");

    CLI::App *load = Add(Command::Load, "load",
                         "ask the debugger to load a program file; a "
                         "relative FILE that exists here goes as an "
                         "absolute path");
    load->add_option("FILE", parsed.fileName, "program file")->required();

    CLI::App *map =
        Add(Command::Map, "map", "change the memory map (two target values)");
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
    dump->add_option("FILE", parsed.fileName, "file to write")->required();
    AddPage(*dump, parsed.page);

    CLI::App *restore = Add(Command::Restore, "restore",
                            "write the raw units of FILE (as dump writes "
                            "them) to target memory from ADDR");
    restore->add_option("FILE", parsed.fileName, "file to read")->required();
    AddAddress(*restore, "ADDR", parsed.address);
    AddPage(*restore, parsed.page);

    CLI::App *shell = Add(Command::Shell, "shell",
                          "run commands from SCRIPT, or from standard input, "
                          "over one connection, one answer a line");
    shell->add_option("SCRIPT", parsed.fileName, "file of commands");

    // Set last: subcommands would copy it into their own help.
    KarvelTool::Configure(app, Footer);
    // Extra words reach the top; Run() names them.
    app.allow_extras();
  }

  CLI::App *Add(Command command, const char *name, const char *what) {
    CLI::App *sub = Subcommand(app, name, what);
    commands.emplace_back(sub, command);
    return sub;
  }
};

bool CheckShape(const Parser &parser, Arguments &parsed, std::string &error) {
  const CLI::App *chosen = nullptr;
  for (const auto &entry : parser.commands)
    if (entry.first->parsed()) {
      chosen = entry.first;
      parsed.command = entry.second;
    }
  const std::vector<std::string> extras = parser.app.remaining();
  if (!chosen) {
    error = extras.empty() ? "no command given"
                           : "unknown command '" + extras.front() + "'";
    return false;
  }
  if (!extras.empty()) {
    error = chosen->get_name() + ": unexpected '" + extras.front() + "'";
    return false;
  }
  parsed.writeRegister =
      parsed.command == Command::Reg && chosen->count("VALUE") > 0;
  const bool jsonAnswer = parsed.command == Command::Info ||
                          parsed.command == Command::Read ||
                          parsed.command == Command::Reg;
  if (parsed.json && !jsonAnswer) {
    error = "--json applies only to info, read and reg";
    return false;
  }
  return true;
}

} // namespace

bool ParseArguments(const std::vector<std::string> &arguments,
                    Arguments &parsed, std::string &error) {
  parsed = Arguments();
  Parser parser(parsed);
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

bool SplitLine(const std::string &line, std::vector<std::string> &words,
               std::string &error) {
  words.clear();
  std::string word;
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
  if (inWord)
    words.push_back(word);
  return true;
}

std::string Usage() {
  Arguments ignored;
  Parser parser(ignored);
  return parser.app.help();
}

} // namespace KarvelCli
