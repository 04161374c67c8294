// SPDX-License-Identifier: MIT
// Helpers of the fault tests: a forked broker that echoes every event,
// and readers of the trace log's lines.
#ifndef KARVEL_TESTS_FAULTS_FAULTSUPPORT_H
#define KARVEL_TESTS_FAULTS_FAULTSUPPORT_H

#include "RecordingHost.h"
#include "TestSupport.h"

#include <cstddef>
#include <string>
#include <vector>

namespace KarvelFault {

using KarvelTest::ChildLink;
using KarvelTest::ForkedChild;
using KarvelTest::RecordingHost;

/// The first trace-log file below `directory`/Logs; empty when there is none.
inline std::string FindLogFile(const std::string &directory) {
  const std::vector<std::string> files = KarvelTest::TraceLogFiles(directory);
  return files.empty() ? std::string() : files.front();
}

/// The value `key` has in a "key value key value" line, or -1.
long Field(const std::string &line, const std::string &key);

/// Serves a RecordingBroker at "TargetEventBroker:<endpoint>" on port `port`
/// until the test goes away. Sends "ready" once it listens and, when `echo`,
/// "event " and the broker's line for each event.
int RunBroker(ChildLink &link, int port, bool echo);

/// Lines of `lines` that contain `text`.
std::size_t CountContaining(const std::vector<std::string> &lines,
                            const std::string &text);

/// A scratch directory, entered for the test, whose configuration puts a
/// factory and a broker on free loopback ports and gives the debugger eight
/// dispatch threads.
struct LoopbackDebuggerDir {
  LoopbackDebuggerDir();

  KarvelTest::ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  const int brokerPort = KarvelTest::PickFreePort();
};

} // namespace KarvelFault

#endif // KARVEL_TESTS_FAULTS_FAULTSUPPORT_H
