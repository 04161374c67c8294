// SPDX-License-Identifier: MIT
// karvel: a trace tool's command line. Reaches CPUs of a debugger through
// libKarvel's client role and runs one command, or a shell of them, on them.
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CpuList.h"
#include "cli/LineEditor.h"

#include "common/CpuHandle.h"
#include "common/ExitCodes.h"
#include "common/GridDirectory.h"
#include "common/LinkCheck.h"
#include "common/StopSignal.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Karvel.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using KarvelCli::Arguments;
using KarvelCli::Command;
using KarvelCli::CommandResult;
using Orvo::Mek::Wexen::TargetAdapter;
namespace Tool = KarvelTool;

CommandResult Result(int code, const std::string &message) {
  return KarvelCli::Failure(code, message);
}

// Ctrl-C stops a transfer between two calls, so that what it wrote is
// whole; anywhere else, or a second time in a transfer, it ends the
// program, leaving the terminal as the shell found it.
std::atomic<bool> interrupted{false};
std::atomic<bool> inTransfer{false};
std::atomic<int> transferSignals{0};
std::atomic<bool> atPrompt{false};
termios terminalModes;

void OnStop() {
  if (inTransfer.load() && ++transferSignals == 1) {
    interrupted = true;
    return;
  }
  // The line editor holds the terminal in its own mode while it reads.
  if (atPrompt.load()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalModes);
    const char newline = '\n';
    (void)!write(STDOUT_FILENO, &newline, 1);
  }
  _exit(KarvelCli::ExitInterrupted);
}

bool IsTransfer(Command command) {
  switch (command) {
  case Command::Read:
  case Command::Write:
  case Command::Fill:
  case Command::Dump:
  case Command::Restore:
  case Command::Verify:
    return true;
  default:
    return false;
  }
}

// The CPUs of one run, one handle per label, all over the library's single
// connection to the factory.
class Session {
public:
  explicit Session(Ice::PropertiesPtr properties)
      : properties(std::move(properties)) {}

  Tool::CpuHandle &Handle(const std::string &label) {
    std::unique_ptr<Tool::CpuHandle> &handle = handles[label];
    if (!handle)
      handle = std::make_unique<Tool::CpuHandle>(label, properties);
    return *handle;
  }

  TargetAdapter *Adapter(const std::string &label, CommandResult &failure) {
    Tool::Diagnosis why;
    TargetAdapter *adapter = Handle(label).Get(why);
    if (!adapter)
      failure = Result(why.code, why.message);
    return adapter;
  }

  /// More adapters of `label`'s CPU for overlapped transfers, looked up
  /// once and kept; fewer, or none, when lookups fail.
  std::vector<TargetAdapter *> Lanes(const std::string &label) {
    std::vector<Tool::AdapterPtr> &held = lanes[label];
    while (held.size() < ExtraLanes) {
      TargetAdapter *adapter = nullptr;
      const Tool::LibraryDirectory scope;
      if (NewTargetAdapter(label.c_str(), &adapter) < 0 || !adapter)
        break;
      held.emplace_back(adapter);
    }
    std::vector<TargetAdapter *> found;
    for (const Tool::AdapterPtr &adapter : held)
      found.push_back(adapter.get());
    return found;
  }

  /// Lets go of the lanes of a CPU that was lost.
  void DropLanes(const std::string &label) { lanes.erase(label); }

  const Ice::PropertiesPtr &Properties() const { return properties; }

private:
  // Four calls in flight keep a link with some latency busy; the debugger
  // still runs one host call at a time per CPU.
  static constexpr std::size_t ExtraLanes = 3;

  Ice::PropertiesPtr properties;
  std::map<std::string, std::unique_ptr<Tool::CpuHandle>> handles;
  std::map<std::string, std::vector<Tool::AdapterPtr>> lanes;
};

void Say(const std::string &message) { Tool::Say("karvel: " + message); }

CommandResult RunOnAdapter(const Arguments &arguments, TargetAdapter &adapter,
                           const KarvelCli::CommandSettings &settings,
                           std::ostream &out) {
  inTransfer = IsTransfer(arguments.command);
  CommandResult result =
      KarvelCli::RunCommand(arguments, adapter, out, settings);
  inTransfer = false;
  return result;
}

// A call answered -1: the target's refusal, or a CPU or debugger gone.
// Finds out which, looking the label up once more, and runs the command
// again on a CPU that a restarted debugger published anew. A debugger that
// does not answer at all is reported at once: a lookup through the library
// would first wait out its reconnection.
CommandResult Recover(const Arguments &arguments, CommandResult failed,
                      Session &session,
                      const KarvelCli::CommandSettings &settings,
                      std::ostream &out,
                      std::chrono::steady_clock::time_point started) {
  failed.linkFailed = false;
  session.DropLanes(arguments.label);
  const std::string failedText = failed.failedCall + " failed (status -1)";
  const std::string lost = Tool::LostLink(session.Properties(), started);
  if (!lost.empty())
    return Result(Tool::ExitUnreachable, failedText + ": " + lost);
  Tool::CpuHandle &handle = session.Handle(arguments.label);
  const Tool::Diagnosis why = handle.Lost();
  if (!why)
    return failed;
  const bool restarted = why.code == Tool::ExitUnreachable && handle.Holds();
  if (!restarted)
    return Result(why.code, failedText + ": " + why.message);
  if (!failed.repeatable)
    return Result(why.code,
                  failedText + ": " + why.message + "; run the command again");
  Say(arguments.label + ": " + why.message + "; running the command again");
  CommandResult failure;
  TargetAdapter *adapter = session.Adapter(arguments.label, failure);
  if (!adapter)
    return failure;
  CommandResult again = RunOnAdapter(arguments, *adapter, settings, out);
  // The CPU found afresh failed too: its refusal stands.
  again.linkFailed = false;
  return again;
}

CommandResult RunOne(const Arguments &arguments, Session &session,
                     KarvelCli::CommandSettings settings, std::ostream &out) {
  settings.lanes = [&session, &arguments] {
    return session.Lanes(arguments.label);
  };
  settings.lostLink = [&session](std::chrono::steady_clock::time_point since) {
    return Tool::LostLink(session.Properties(), since);
  };
  if (arguments.command == Command::List)
    return KarvelCli::ListCpus(session.Properties(), arguments.json, out);
  CommandResult result;
  TargetAdapter *adapter = session.Adapter(arguments.label, result);
  if (!adapter)
    return result;
  interrupted = false;
  transferSignals = 0;
  const auto started = std::chrono::steady_clock::now();
  result = RunOnAdapter(arguments, *adapter, settings, out);
  if (result.linkFailed)
    result = Recover(arguments, result, session, settings, out, started);
  if (result.exitCode != 0) {
    result.error = arguments.label + ": " + result.error;
    if (!result.hint.empty())
      result.error += "; " + result.hint;
  }
  return result;
}

void JsonError(std::ostream &out, const CommandResult &result) {
  out << "{\"error\":" << Tool::JsonString(result.error)
      << ",\"exit\":" << result.exitCode << "}\n";
}

// The answer of a failed shell line, on standard output with the others.
void Answer(std::ostream &out, const CommandResult &result, bool json) {
  if (result.answered)
    return;
  if (json)
    JsonError(out, result);
  else
    out << "error: " << result.error << "\n";
}

std::string ShellHelp() {
  return "commands: " +
         [] {
           std::string names;
           for (const std::string &name : KarvelCli::CommandNames())
             if (name != "shell")
               names += (names.empty() ? "" : ", ") + name;
           return names;
         }() +
         "\n'COMMAND --help' explains one; --cpu LABEL and --json may come "
         "first on any line. 'quit', 'exit' or Ctrl-D leaves.\n";
}

// Where the shell's lines come from: a stream, one line an answer, or the
// terminal, through the line editor.
class LineSource {
public:
  explicit LineSource(std::istream &in) : in(&in) {}
  LineSource(const std::string &prompt, std::vector<std::string> labels)
      : prompt(prompt) {
    tcgetattr(STDIN_FILENO, &terminalModes);
    editor = std::make_unique<KarvelCli::LineEditor>(
        KarvelCli::CommandNames(), KarvelCli::KnownRegisterNames(),
        std::move(labels));
  }
  bool Next(std::string &line) {
    if (editor) {
      atPrompt = true;
      const bool read = editor->ReadLine(prompt, line);
      atPrompt = false;
      return read;
    }
    return static_cast<bool>(std::getline(*in, line));
  }
  bool Interactive() const { return editor != nullptr; }

private:
  std::istream *in = nullptr;
  std::string prompt;
  std::unique_ptr<KarvelCli::LineEditor> editor;
};

// One command a line, one answer a line; blank lines and '#' comments
// answer nothing. Lines inherit the shell's own --cpu and --json.
int Shell(LineSource &lines, const Arguments &outer, Session &session,
          KarvelCli::CommandSettings settings) {
  settings.oneLine = !lines.Interactive();
  // A bar would interleave with the answers of a script.
  settings.progress = settings.progress && lines.Interactive();
  int status = Tool::ExitSuccess;
  std::string line;
  while (lines.Next(line)) {
    std::vector<std::string> words;
    std::string error;
    Arguments arguments = outer;
    CommandResult result;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#')
      continue;
    if (!KarvelCli::SplitLine(line, words, error)) {
      result = Result(Tool::ExitUsage, error);
    } else if (lines.Interactive() && words.size() == 1 &&
               (words[0] == "quit" || words[0] == "exit")) {
      break;
    } else if (lines.Interactive() && words.size() == 1 && words[0] == "help") {
      std::cout << ShellHelp();
      continue;
    } else if (!KarvelCli::ParseArguments(words, arguments, error, outer)) {
      arguments.json = outer.json || KarvelCli::AsksForJson(words);
      result = Result(Tool::ExitUsage, error);
    } else if (arguments.help) {
      std::cout << arguments.printText;
      continue;
    } else if (arguments.command == Command::Shell) {
      result = Result(Tool::ExitUsage, "shell does not nest");
    } else {
      // The shell reaches its one debugger of a grid, by either name.
      arguments.label =
          Tool::OwnLabel(outer.connection.debugger, arguments.label);
      result = RunOne(arguments, session, settings, std::cout);
    }
    if (result.exitCode != 0) {
      Answer(std::cout, result, arguments.json);
      if (status == Tool::ExitSuccess)
        status = result.exitCode;
    }
    std::cout.flush();
  }
  return status;
}

int Fail(const CommandResult &result, bool json) {
  if (json && !result.answered)
    JsonError(std::cout, result);
  std::cout.flush();
  return Tool::Fail("karvel", result.exitCode, result.error);
}

// The shell's own --cpu must name a CPU: a label that is not there fails
// before any line runs, rather than on each.
bool CheckOuterLabel(const Arguments &arguments, Session &session,
                     CommandResult &failure) {
  if (!arguments.labelGiven)
    return true;
  return session.Adapter(arguments.label, failure) != nullptr;
}

int RunShell(const Arguments &arguments, Session &session,
             const KarvelCli::CommandSettings &settings) {
  CommandResult failure;
  if (!CheckOuterLabel(arguments, session, failure)) {
    failure.error = arguments.label + ": " + failure.error;
    return Fail(failure, arguments.json);
  }
  if (!arguments.fileName.empty()) {
    std::ifstream script(arguments.fileName);
    if (!script)
      return Fail(
          Result(Tool::ExitFileError, "cannot read " + arguments.fileName),
          arguments.json);
    LineSource lines(script);
    return Shell(lines, arguments, session, settings);
  }
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
    LineSource lines("karvel " + arguments.label + "> ",
                     KarvelCli::CpuLabels(session.Properties()));
    return Shell(lines, arguments, session, settings);
  }
  LineSource lines(std::cin);
  return Shell(lines, arguments, session, settings);
}

// A grid's list asks every debugger itself; every other command reaches
// one, chosen before the library is first used.
bool ListsGrid(const Arguments &arguments) {
  std::string ignored;
  const Ice::PropertiesPtr properties = Tool::ReadToolConfig(ignored);
  return arguments.command == Command::List &&
         arguments.connection.debugger.empty() && properties &&
         Tool::UsesGrid(properties);
}

int Run(Arguments arguments) {
  const Tool::Diagnosis options = Tool::UseConnectionOptions(
      arguments.connection, Tool::ConnectKey::FactoryProxy);
  if (options)
    return Fail(Result(options.code, options.message), arguments.json);
  std::string error;
  if (ListsGrid(arguments)) {
    const CommandResult listed = KarvelCli::ListGridCpus(
        Tool::ReadToolConfig(error), arguments.json, std::cout);
    std::cout.flush();
    return listed.exitCode == 0 ? Tool::ExitSuccess
                                : Fail(listed, arguments.json);
  }
  std::vector<std::string> labels = {arguments.label};
  if (const Tool::Diagnosis chosen =
          Tool::UseGridDebugger(arguments.connection, labels))
    return Fail(Result(chosen.code, chosen.message), arguments.json);
  arguments.label = labels.front();
  Ice::PropertiesPtr properties = Tool::ReadClientConfig(error);
  if (!properties)
    return Fail(Result(Tool::ExitConfiguration, error), arguments.json);

  KarvelCli::CommandSettings settings;
  settings.messageBytes = Tool::MessageSizeMax(properties);
  settings.progress = isatty(STDERR_FILENO) == 1;
  settings.interrupt = &interrupted;
  settings.say = Say;
  Session session(properties);

  if (arguments.command == Command::Shell)
    return RunShell(arguments, session, settings);
  const CommandResult result = RunOne(arguments, session, settings, std::cout);
  std::cout.flush();
  if (result.exitCode != 0)
    return Fail(result, arguments.json);
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  Arguments arguments;
  std::string error;
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (!KarvelCli::ParseArguments(words, arguments, error)) {
    if (KarvelCli::AsksForJson(words))
      JsonError(std::cout, Result(Tool::ExitUsage, error));
    return Tool::UsageError("karvel", error);
  }
  if (arguments.help) {
    std::cout << arguments.printText;
    return Tool::ExitSuccess;
  }
  // Made before the library starts any thread, so that only it sees the
  // signals.
  Tool::StopSignal stop;
  stop.OnStop(OnStop);
  Tool::SetLabelLister(KarvelCli::ListedLabels);
  return Run(arguments);
}
