// Command line of karvel-gdbserver.
#ifndef KARVEL_TOOLS_GDBSERVER_OPTIONS_H
#define KARVEL_TOOLS_GDBSERVER_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

namespace KarvelGdb {

enum ExitCode {
  ExitSuccess = 0,
  ExitUsage = 1,
  ExitCannotConnect = 2,
};

struct Options {
  std::string cpu = "CPU_1";
  std::string host = "127.0.0.1";
  int port = 2159;
  std::string tdesc;
  bool events = false;
};

/// Parses the arguments after the program name. Returns -1 when the bridge
/// is to run; otherwise the exit status, with --help or --version text on
/// `out` or the complaint on `err`.
int ParseOptions(const std::vector<std::string> &arguments, Options &options,
                 std::ostream &out, std::ostream &err);

/// "HOST:PORT", "[IPV6]:PORT" or ":PORT" (HOST stays 127.0.0.1).
bool ParseListen(const std::string &text, std::string &host, int &port);

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_OPTIONS_H
