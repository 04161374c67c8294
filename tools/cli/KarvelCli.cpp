// karvel: a trace tool's command line. Reaches CPUs of a debugger through
// libKarvel's client role and runs one command, or a shell of them, on them.
#include "CliArguments.h"
#include "CliCommands.h"

#include "ExitCodes.h"
#include "ToolApp.h"
#include "ToolConfig.h"

#include <Karvel/Karvel.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using KarvelCli::Arguments;
using KarvelCli::CommandResult;
using Orvo::Mek::Wexen::TargetAdapter;
namespace Tool = KarvelTool;

CommandResult Result(int code, const std::string &message) {
  return CommandResult{code, message};
}

// The library's exports report every failure as -1 or a null adapter; this
// says why, looking at the configuration and the endpoint itself.
class Diagnosis {
public:
  explicit Diagnosis(Ice::PropertiesPtr properties)
      : properties(std::move(properties)) {}

  CommandResult NoConnection() const {
    return Result(Tool::ExitUnreachable, Tool::NoFactoryMessage(properties));
  }

  CommandResult UnknownLabel(const std::string &label) const {
    return Result(Tool::ExitUnknownLabel,
                  Tool::UnknownLabelMessage(properties, label));
  }

  CommandResult Explain(const std::string &what, int status,
                        std::uint32_t refusedSize) const {
    const std::string failed =
        what + " failed (status " + std::to_string(status) + ")";
    // A host may answer any non-zero status; the library's own is -1.
    if (status != -1)
      return KarvelCli::TargetRefused(what, status, refusedSize);
    if (refusedSize != 0)
      return Result(
          Tool::ExitMessageTooLarge,
          failed + ": " + std::to_string(refusedSize) +
              " bytes in one message is more than the debugger's "
              "Ice.MessageSizeMax admits (smaller parts go through); raise "
              "Ice.MessageSizeMax (KiB) in the debugger's configuration, or "
              "lower it in " +
              Tool::ConfigFileName + " so that karvel sends smaller parts");
    std::string reason;
    if (Tool::Probe(properties, Tool::FactoryProxyKey, reason) !=
        Tool::Reach::Answers)
      return Result(Tool::ExitUnreachable, failed +
                                               ": the debugger no longer "
                                               "answers at " +
                                               Where() + " (" + reason + ")");
    return KarvelCli::TargetRefused(what, status, refusedSize);
  }

  std::uint64_t MessageBytes() const {
    return Tool::MessageSizeMax(properties);
  }

private:
  std::string Where() const { return Tool::FactoryEndpoint(properties); }

  Ice::PropertiesPtr properties;
};

// The adapters of one run, one per label, all over the library's single
// connection to the factory.
class Connection {
public:
  explicit Connection(const Diagnosis &diagnosis) : diagnosis(diagnosis) {}
  ~Connection() {
    for (auto &entry : adapters)
      FreeTargetAdapter(entry.second);
  }

  TargetAdapter *Adapter(const std::string &label, CommandResult &failure) {
    const auto found = adapters.find(label);
    if (found != adapters.end())
      return found->second;
    TargetAdapter *adapter = nullptr;
    if (NewTargetAdapter(label.c_str(), &adapter) < 0) {
      failure = diagnosis.NoConnection();
      return nullptr;
    }
    if (!adapter) {
      failure = diagnosis.UnknownLabel(label);
      return nullptr;
    }
    adapters[label] = adapter;
    return adapter;
  }

private:
  const Diagnosis &diagnosis;
  std::map<std::string, TargetAdapter *> adapters;
};

CommandResult RunOne(const Arguments &arguments, Connection &connection,
                     const KarvelCli::CommandSettings &settings,
                     std::ostream &out) {
  CommandResult failure;
  TargetAdapter *adapter = connection.Adapter(arguments.label, failure);
  if (!adapter)
    return failure;
  CommandResult result =
      KarvelCli::RunCommand(arguments, *adapter, out, settings);
  if (result.exitCode != 0)
    result.error = arguments.label + ": " + result.error;
  return result;
}

void Answer(std::ostream &out, const CommandResult &result, bool json) {
  if (json)
    out << "{\"error\":" << Tool::JsonString(result.error)
        << ",\"status\":" << result.exitCode << "}\n";
  else
    out << "error: " << result.error << "\n";
}

// One command a line, one answer a line; blank lines and '#' comments
// answer nothing.
int Shell(std::istream &in, Connection &connection,
          KarvelCli::CommandSettings settings) {
  settings.oneLine = true;
  // A bar would interleave with the answers.
  settings.progress = false;
  int status = Tool::ExitSuccess;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words;
    std::string error;
    Arguments arguments;
    CommandResult result;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#')
      continue;
    if (!KarvelCli::SplitLine(line, words, error)) {
      result = Result(Tool::ExitUsage, error);
    } else if (!KarvelCli::ParseArguments(words, arguments, error)) {
      result = Result(Tool::ExitUsage, error);
    } else if (arguments.help) {
      std::cout << arguments.printText;
      continue;
    } else if (arguments.command == KarvelCli::Command::Shell) {
      result = Result(Tool::ExitUsage, "shell does not nest");
    } else {
      result = RunOne(arguments, connection, settings, std::cout);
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

int Run(const Arguments &arguments) {
  std::string error;
  Ice::PropertiesPtr properties = Tool::ReadClientConfig(error);
  if (!properties)
    return Tool::Fail("karvel", Tool::ExitConfiguration, error);

  const Diagnosis diagnosis(properties);
  KarvelCli::CommandSettings settings;
  settings.messageBytes = diagnosis.MessageBytes();
  settings.progress = isatty(STDERR_FILENO) == 1;
  settings.explain = [&diagnosis](const std::string &what, int status,
                                  std::uint32_t refusedSize) {
    return diagnosis.Explain(what, status, refusedSize);
  };
  Connection connection(diagnosis);

  if (arguments.command == KarvelCli::Command::Shell) {
    if (arguments.fileName.empty())
      return Shell(std::cin, connection, settings);
    std::ifstream script(arguments.fileName);
    if (!script)
      return Tool::Fail("karvel", Tool::ExitFileError,
                        "cannot read " + arguments.fileName);
    return Shell(script, connection, settings);
  }
  const CommandResult result =
      RunOne(arguments, connection, settings, std::cout);
  std::cout.flush();
  if (result.exitCode != 0)
    return Tool::Fail("karvel", result.exitCode, result.error);
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  Arguments arguments;
  std::string error;
  if (!KarvelCli::ParseArguments(
          std::vector<std::string>(argv + 1, argv + argc), arguments, error)) {
    return Tool::UsageError("karvel", error);
  }
  if (arguments.help) {
    std::cout << arguments.printText;
    return Tool::ExitSuccess;
  }
  return Run(arguments);
}
