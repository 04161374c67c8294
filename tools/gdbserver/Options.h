// SPDX-License-Identifier: MIT
// Command line of karvel-gdbserver.
#ifndef KARVEL_TOOLS_GDBSERVER_OPTIONS_H
#define KARVEL_TOOLS_GDBSERVER_OPTIONS_H

#include "common/ToolConfig.h"

#include <string>
#include <vector>

namespace KarvelGdb {

/// One served CPU and the port its gdb connects to.
struct ServedCpu {
  std::string label;
  /// -1: the --listen port for the first CPU, each next one up from it.
  int port = -1;
};

struct Options {
  std::vector<ServedCpu> cpus; ///< CPU_1 when none is given
  std::string host = "127.0.0.1";
  int port = 2159;
  std::string tdesc;
  /// True with --events and with --events-topic.
  bool events = false;
  /// The IceStorm topic the events come from; empty: the bridge serves the
  /// broker itself.
  std::string eventsTopic;
  /// A CPU call that takes longer answers gdb with an error; below gdb's
  /// remotetimeout of 2 s.
  int callTimeoutMs = 1500;
  KarvelTool::ConnectionOptions connection;

  /// The port of each CPU in turn: its own, or the next after the last
  /// (0 stays 0: a free one each).
  std::vector<int> Ports() const;
};

/// Parses the arguments after the program name. Returns -1 when the bridge
/// is to run; otherwise the exit status, with --help or --version text on
/// standard output or the reason on standard error.
int ParseOptions(const std::vector<std::string> &arguments, Options &options);

/// "LABEL" or "LABEL:PORT". False with the reason in `error` otherwise.
bool ParseServedCpu(const std::string &text, ServedCpu &cpu,
                    std::string &error);

/// "HOST:PORT", "[IPV6]:PORT" or ":PORT" (HOST stays as it is). False with
/// the reason in `error` otherwise.
bool ParseListen(const std::string &text, std::string &host, int &port,
                 std::string &error);

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_OPTIONS_H
