// Command line of karvel-gdbserver.
#ifndef KARVEL_TOOLS_GDBSERVER_OPTIONS_H
#define KARVEL_TOOLS_GDBSERVER_OPTIONS_H

#include <string>
#include <vector>

namespace KarvelGdb {

struct Options {
  std::string cpu = "CPU_1";
  std::string host = "127.0.0.1";
  int port = 2159;
  std::string tdesc;
  bool events = false;
};

/// Parses the arguments after the program name. Returns -1 when the bridge
/// is to run; otherwise the exit status, with --help or --version text on
/// standard output or the reason on standard error.
int ParseOptions(const std::vector<std::string> &arguments, Options &options);

/// "HOST:PORT", "[IPV6]:PORT" or ":PORT" (HOST stays as it is). False with
/// the reason in `error` otherwise.
bool ParseListen(const std::string &text, std::string &host, int &port,
                 std::string &error);

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_OPTIONS_H
