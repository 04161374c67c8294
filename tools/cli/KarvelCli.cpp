// karvel: a trace tool's command line. Reaches one CPU of a debugger through
// libKarvel's client role and runs one command on it.
#include "CliArguments.h"
#include "CliCommands.h"

#include <Karvel/Karvel.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Orvo::Mek::Wexen::TargetAdapter;

// Distinct so that scripts can tell what went wrong.
enum ExitCode {
  ExitSuccess = 0,
  ExitUsage = 2,
  ExitNoConfiguration = 3,
  ExitNoServer = 4,
  ExitUnknownLabel = 5,
  ExitOperationFailed = 6,
};

constexpr const char *ConfigFileName = "trace_client_config.txt";

int Fail(int code, const std::string &message) {
  std::cerr << "karvel: " << message << "\n";
  return code;
}

// The library reports a missing file only as a failed connection; checking
// first gives the user the real reason.
bool ConfigurationReadable() {
  std::ifstream file(ConfigFileName);
  return file.good();
}

int Run(const KarvelCli::Arguments &arguments) {
  if (!ConfigurationReadable())
    return Fail(ExitNoConfiguration,
                std::string("no readable ") + ConfigFileName +
                    " in the current directory (a sample is "
                    "config/trace_client_config.txt)");

  TargetAdapter *adapter = nullptr;
  const int connected = NewTargetAdapter(arguments.label.c_str(), &adapter);
  if (connected < 0)
    return Fail(ExitNoServer,
                "cannot reach the debugger's target adapter server named by "
                "TargetAdapterFactory.Proxy in " +
                    std::string(ConfigFileName) +
                    " (is karvel-sim or the debugger running?)");
  if (!adapter)
    return Fail(ExitUnknownLabel,
                "no CPU labelled '" + arguments.label +
                    "' at the server (or no TargetAdapterFactory.Proxy in " +
                    ConfigFileName + ")");

  std::string error;
  const bool ok = KarvelCli::RunCommand(arguments, *adapter, std::cout, error);
  std::cout.flush();
  FreeTargetAdapter(adapter);
  if (!ok)
    return Fail(ExitOperationFailed, arguments.label + ": " + error);
  return ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  KarvelCli::Arguments arguments;
  std::string error;
  if (!KarvelCli::ParseArguments(words, arguments, error)) {
    std::cerr << "karvel: " << error << "\n"
              << "Try 'karvel --help'.\n";
    return ExitUsage;
  }
  if (arguments.help) {
    std::cout << KarvelCli::Usage();
    return ExitSuccess;
  }
  return Run(arguments);
}
