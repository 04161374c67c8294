// SPDX-License-Identifier: MIT
// Helpers of the peer and deployment tests: a child process that is talked
// to over its standard input, the Java peer's command line, the sample
// configurations with a test's own ports, and the outside programs used.
#ifndef KARVEL_TESTS_PEERS_PEERSUPPORT_H
#define KARVEL_TESTS_PEERS_PEERSUPPORT_H

#include "TestSupport.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace KarvelPeer {

/// A child process driven line by line: commands go to its standard input,
/// answers come from its standard output, and its standard error is kept in
/// a file for diagnosis. It dies with its test like any ChildProcess.
class PeerProcess {
public:
  PeerProcess(const std::vector<std::string> &argv,
              const std::string &workingDirectory,
              const std::string &stderrFile);

  void Send(const std::string &line) { child.Send(line); }
  /// Next line of output; false at end of output or once `limit` passes (a
  /// safety net against a hung peer, not a timing assertion).
  bool ReadLine(std::string &line,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
    return child.ReadLine(line, limit);
  }
  /// Sends `command` and returns the answer line, or "<no answer>".
  std::string Ask(const std::string &command);
  /// Reads lines until one equals `line`; false when none does.
  bool WaitForLine(const std::string &line);
  /// Closes the peer's standard input and waits for its exit status
  /// (128+signal when a signal ended it).
  int Finish();

private:
  KarvelTest::ChildProcess child;
};

/// Why the Java peer cannot run here, or empty when it can.
std::string JavaPeerMissing();
/// The command line that starts the Java peer, followed by `arguments`.
std::vector<std::string>
JavaPeerCommand(const std::vector<std::string> &arguments = {});

/// Path of an outside program found when the build was configured, or empty.
std::string IceGridRegistryPath();
std::string IceGridAdminPath();
std::string OpenSslPath();
std::string NftPath();

// The samples under config/ with a test's own ports: KarvelTest's.
using KarvelTest::SampleConfig;

/// Every line of `text` that holds `needle`.
std::vector<std::string> LinesWith(const std::string &text,
                                   const std::string &needle);

} // namespace KarvelPeer

#endif // KARVEL_TESTS_PEERS_PEERSUPPORT_H
