#include "Options.h"

#include "Numbers.h"
#include "ToolApp.h"

#include <CLI/CLI.hpp>

namespace KarvelGdb {

namespace {

constexpr const char *ToolName = "karvel-gdbserver";

constexpr const char *Footer =
    R"(GDB remote protocol bridge to one CPU that a debugger publishes through
libKarvel. Reads trace_client_config.txt from the current directory, serves
one gdb connection at a time and stays up for the next, until SIGINT or
SIGTERM. The port is decimal or 0x-hex; 0 picks a free one.)";

// Checks HOST:PORT while CLI11 parses, so that a bad one is told as any other
// bad value is.
CLI::Validator Listen() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        std::string host;
        int port = 0;
        std::string error;
        ParseListen(text, host, port, error);
        return error;
      },
      "");
}

} // namespace

bool ParseListen(const std::string &text, std::string &host, int &port,
                 std::string &error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "wants HOST:PORT, not " + text;
    return false;
  }
  const std::string digits = text.substr(colon + 1);
  std::int64_t number = 0;
  const KarvelTool::NumberStatus status =
      KarvelTool::ParseNumber(digits, 0, 65535, number);
  if (status != KarvelTool::NumberStatus::Ok) {
    error = "port " + KarvelTool::NumberError(status, digits, 0, 65535);
    return false;
  }
  std::string name = text.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  if (!name.empty())
    host = name;
  port = static_cast<int>(number);
  return true;
}

int ParseOptions(const std::vector<std::string> &arguments, Options &options) {
  CLI::App app("karvel-gdbserver: gdb's way to a CPU behind libKarvel.",
               ToolName);
  std::string listen;
  app.add_option("--cpu", options.cpu,
                 "label of the CPU to serve (default CPU_1)")
      ->type_name("LABEL");
  app.add_option("--listen", listen,
                 "where gdb connects (default 127.0.0.1:2159)")
      ->type_name("HOST:PORT")
      ->check(Listen());
  app.add_option("--tdesc", options.tdesc,
                 "target description XML to serve instead of the built-in "
                 "one; files it includes come from its folder")
      ->type_name("FILE");
  app.add_flag("--events", options.events,
               "serve the TargetEventBroker too, at the endpoints of "
               "TargetEventBroker.Proxy, so the CPU's halts become stops");
  KarvelTool::Configure(app, Footer);
  const int done =
      KarvelTool::Finish(ToolName, KarvelTool::Parse(app, arguments));
  if (done >= 0)
    return done;
  std::string ignored;
  if (!listen.empty())
    ParseListen(listen, options.host, options.port, ignored);
  return -1;
}

} // namespace KarvelGdb
