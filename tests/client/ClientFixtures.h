// SPDX-License-Identifier: MIT
// Helpers of the client-role tests that need no Ice: the simulator process
// and the trace tool's working directory with its log.
#ifndef KARVEL_TESTS_CLIENT_CLIENTFIXTURES_H
#define KARVEL_TESTS_CLIENT_CLIENTFIXTURES_H

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace KarvelClientTest {

/// The client-role messages of the connection step.
extern const char *const LookupFailureLine;
extern const char *const ConnectedLine;
/// "Karvel: Unable to connect target adapter server - ICE exception <type> ".
std::string IceExceptionLine(const std::string &typeName);

/// One line of the trace log, split into its mark column and its message.
using LogLine = KarvelTest::TraceLine;

constexpr const char *MarkM = "M    ";
constexpr const char *MarkE = "    E";

/// Sets the trace level the library reads when it first opens its log.
void SetTraceLevel(int value);

/// The trace tool's side: a scratch directory, made current, holding
/// "trace_client_config.txt" (when `config` is given) and later the log.
class ClientDir {
public:
  ClientDir();
  explicit ClientDir(const std::string &config);
  void WriteConfig(const std::string &config) const;
  const KarvelTest::ScratchDir &Dir() const { return dir; }
  /// Every line of every trace log written under Logs so far.
  std::vector<LogLine> Log() const;
  /// How many log lines carry exactly `message` with `marks`.
  int Count(const std::string &message, const std::string &marks) const;
  /// How many log lines start with `prefix`, whatever their marks.
  int CountPrefix(const std::string &prefix) const;

private:
  KarvelTest::ScratchDir dir;
};

/// karvel-sim in a scratch directory of its own, publishing the CPUs of
/// `cpuDescriptions` (its defaults when empty) on a loopback port, events off.
class Sim {
public:
  explicit Sim(const std::vector<std::string> &cpuDescriptions = {},
               const std::string &extraConfig = "");
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  /// True once the simulator has published everything.
  bool Ready();
  int Port() const { return port; }
  /// Configuration text that points a client at this simulator.
  std::string ClientConfig() const;
  KarvelTest::ChildProcess &Process() { return *process; }
  /// SIGKILL and reap: the server vanishes without a word.
  void Kill();

private:
  KarvelTest::ScratchDir dir;
  int port;
  std::unique_ptr<KarvelTest::SimProcess> process;
};

/// Threads of this process right now.
using KarvelTest::ThreadCount;

} // namespace KarvelClientTest

#endif // KARVEL_TESTS_CLIENT_CLIENTFIXTURES_H
