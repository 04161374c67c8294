// SPDX-License-Identifier: MIT
#include "gdbserver/Options.h"

#include "common/Numbers.h"
#include "common/ToolApp.h"

#include <CLI/CLI.hpp>

namespace KarvelGdb {

namespace {

// Turns the command line into an Options. The checkers attached to --cpu and --listen run the same
// parse functions that fill the options afterwards, so a bad value is reported during parsing and
// the second pass has nothing left to report. ParseOptions applies defaults for what was not
// given, and Ports later works out one port per CPU from the --listen port and the CPUs' own.
constexpr const char *ToolName = "karvel-gdbserver";

constexpr const char *Footer =
    R"(GDB remote protocol bridge to the CPUs that a debugger publishes through
libKarvel. Reads trace_client_config.txt from the current directory (or the
--config FILE). Each --cpu is served on its own port: its own PORT, or the
--listen port for the first and the next ports up for the others (0 picks a
free one for each). Each port serves one gdb at a time (another is refused at
once, with the reason) and stays up for the next, until SIGINT or SIGTERM.
Numbers are decimal or 0x-hex. docs/gdb.md has the monitor commands.)";

// Checks HOST:PORT while CLI11 parses, so that a bad one is told as any other
// bad value is.
CLI::Validator Listen() {
  // CLI11 takes an empty string as "accepted" and anything else as the error text, which is just
  // what `error` holds after the parse. The text itself is not changed, so the option keeps it as
  // typed.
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

CLI::Validator CpuSpec() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        ServedCpu cpu;
        std::string error;
        ParseServedCpu(text, cpu, error);
        return error;
      },
      "");
}

} // namespace

// A CPU's own port also moves the count for those after it: with 2159 from --listen, CPUs A,
// B:5000 and C get 2159, 5000 and 5001. A 0 carries on as 0, since 0 + 1 would ask for port 1
// rather than a free one.
std::vector<int> Options::Ports() const {
  std::vector<int> ports;
  int next = port;
  for (const ServedCpu &cpu : cpus) {
    const int chosen = cpu.port >= 0 ? cpu.port : next;
    ports.push_back(chosen);
    next = chosen == 0 ? 0 : chosen + 1;
  }
  return ports;
}

// `cpu` is written before the checks are done, so its contents mean something only when this
// returns true.
bool ParseServedCpu(const std::string &text, ServedCpu &cpu,
                    std::string &error) {
  // The last colon splits, so a label may hold colons itself if a port follows: "a:b:3000" is
  // label "a:b" on port 3000. Without any colon, substr with npos takes the whole text and the
  // port stays -1, meaning none was given.
  const std::size_t colon = text.rfind(':');
  cpu.label = text.substr(0, colon);
  cpu.port = -1;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    std::int64_t number = 0;
    const KarvelTool::NumberStatus status =
        KarvelTool::ParseNumber(digits, 0, 65535, number);
    if (status != KarvelTool::NumberStatus::Ok) {
      error = "port " + KarvelTool::NumberError(status, digits, 0, 65535);
      return false;
    }
    cpu.port = static_cast<int>(number);
  }
  if (cpu.label.empty()) {
    error = "wants LABEL or LABEL:PORT, not " + text;
    return false;
  }
  return true;
}

// Writes `host` and `port` only after every check has passed, so a failure leaves the caller's
// values as they were.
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
  // The brackets only keep an IPv6 address's colons apart from the port's: "[::1]:2159" gives host
  // "::1" and port 2159.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // For ":3000" the caller's host stays, so the default survives when only a port is given.
  if (!name.empty())
    host = name;
  port = static_cast<int>(number);
  return true;
}

int ParseOptions(const std::vector<std::string> &arguments, Options &options) {
  CLI::App app("karvel-gdbserver: gdb's way to a CPU behind libKarvel.",
               ToolName);
  std::string listen;
  std::vector<std::string> cpus;
  app.add_option("--cpu", cpus,
                 "label of a CPU to serve, and its port; give it once per "
                 "CPU (default CPU_1)")
      ->type_name("LABEL[:PORT]")
      ->check(CpuSpec());
  app.add_option("--listen", listen,
                 "where gdb connects: the host for every CPU, the port for "
                 "the first (default 127.0.0.1:2159)")
      ->type_name("HOST:PORT")
      ->check(Listen());
  app.add_option("--call-timeout", options.callTimeoutMs,
                 "answer gdb with an error when a CPU call takes longer than "
                 "MS milliseconds; keep it below gdb's remotetimeout "
                 "(default 1500)")
      ->type_name("MS")
      ->transform(KarvelTool::Number(1, 600000));
  app.add_option("--tdesc", options.tdesc,
                 "target description XML to serve instead of the built-in "
                 "one; files it includes come from its folder")
      ->type_name("FILE");
  auto *serve =
      app.add_flag("--events", options.events,
                   "serve the TargetEventBroker too, at the endpoints of "
                   "TargetEventBroker.Proxy, so each CPU's halts become stops");
  app.add_option("--events-topic", options.eventsTopic,
                 "take the events from this IceStorm topic (made if missing, "
                 "through IceStorm.TopicManager.Proxy) instead of serving "
                 "the broker")
      ->type_name("NAME")
      ->excludes(serve);
  KarvelTool::AddConnectionOptions(app, options.connection,
                                   KarvelTool::ConnectKey::FactoryProxy);
  KarvelTool::Configure(app, Footer);
  const int done =
      KarvelTool::Finish(ToolName, KarvelTool::Parse(app, arguments));
  // A result of 0 or more is an exit status and ends here, before the defaults are filled in; -1
  // means carry on.
  if (done >= 0)
    return done;
  // The validators have already passed these texts, so neither a result nor an error is looked at
  // below.
  std::string ignored;
  if (!listen.empty())
    ParseListen(listen, options.host, options.port, ignored);
  for (const std::string &text : cpus) {
    ServedCpu cpu;
    ParseServedCpu(text, cpu, ignored);
    options.cpus.push_back(cpu);
  }
  // The default is added only now, because a default placed in the list beforehand would be served
  // next to the CPUs the user named.
  if (options.cpus.empty())
    options.cpus.push_back({"CPU_1", -1});
  // A topic implies events. It is set after parsing, so that it does not touch the rule that the
  // two options exclude each other on the command line.
  if (!options.eventsTopic.empty())
    options.events = true;
  return -1;
}

} // namespace KarvelGdb
