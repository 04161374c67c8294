#include "Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace KarvelGdb {

namespace {

const char *Description() {
  return "GDB remote protocol bridge to one CPU that a debugger publishes "
         "through libKarvel. Reads trace_client_config.txt from the current "
         "directory, serves one gdb connection at a time and stays up for "
         "the next.\n\nExit status: 0 stopped by SIGINT or SIGTERM (or "
         "--help, --version); 1 bad command line or --tdesc file; 2 cannot "
         "listen, or cannot reach the CPU.";
}

} // namespace

bool ParseListen(const std::string &text, std::string &host, int &port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const int number = std::stoi(digits);
  if (number > 65535)
    return false;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  if (!name.empty())
    host = name;
  port = number;
  return true;
}

int ParseOptions(const std::vector<std::string> &arguments, Options &options,
                 std::ostream &out, std::ostream &err) {
  CLI::App app(Description(), "karvel-gdbserver");
  app.set_version_flag("--version", "karvel-gdbserver " KARVEL_VERSION);
  std::string listen;
  app.add_option("--cpu", options.cpu,
                 "label of the CPU to serve (default CPU_1)");
  app.add_option("--listen", listen,
                 "HOST:PORT to serve gdb on (default 127.0.0.1:2159; port 0 "
                 "picks a free one)");
  app.add_option("--tdesc", options.tdesc,
                 "target description XML to serve instead of the built-in "
                 "one; files it includes come from its folder")
      ->check(CLI::ExistingFile);
  app.add_flag("--events", options.events,
               "serve the TargetEventBroker too, at the endpoints of "
               "TargetEventBroker.Proxy, so the CPU's halts become stops");
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    out << app.help();
    return ExitSuccess;
  } catch (const CLI::CallForVersion &version) {
    out << version.what() << "\n";
    return ExitSuccess;
  } catch (const CLI::ParseError &error) {
    err << "karvel-gdbserver: " << error.what() << "\n"
        << "Try 'karvel-gdbserver --help'.\n";
    return ExitUsage;
  }
  if (!listen.empty() && !ParseListen(listen, options.host, options.port)) {
    err << "karvel-gdbserver: --listen wants HOST:PORT, not " << listen << "\n";
    return ExitUsage;
  }
  return -1;
}

} // namespace KarvelGdb
