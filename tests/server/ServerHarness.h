// SPDX-License-Identifier: MIT
// In-process server role for tests: the service runs in the test process,
// started through SrvAddTargetAdapter in a scratch directory, and the test
// reaches it over loopback TCP through a client communicator of its own.
#ifndef KARVEL_TESTS_SERVER_SERVERHARNESS_H
#define KARVEL_TESTS_SERVER_SERVERHARNESS_H

#include "TestSupport.h"

#include <Karvel/TargetAdapter.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KarvelTest {

using FactoryPrx = Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx;
using ChannelPrx = Orvo::Mek::Wexen::TargetAdapterICEPrx;

class ServerFixture {
public:
  struct Options {
    /// Extra property lines appended to the loopback configuration.
    std::string extraConfig;
    /// Value of ORVO_TRACE_LOGGING; empty leaves it unset (level 0).
    std::string traceLogging;
    /// When false no configuration file is written.
    bool writeConfig = true;
  };

  /// Picks a port, writes the configuration, enters the scratch directory and
  /// sets the trace environment; the service itself starts at the first
  /// SrvAddTargetAdapter of the test.
  explicit ServerFixture(Options options);
  ServerFixture() : ServerFixture(Options{}) {}
  ~ServerFixture();
  ServerFixture(const ServerFixture &) = delete;
  ServerFixture &operator=(const ServerFixture &) = delete;

  void WriteConfig(const std::string &extraConfig = "");

  /// SrvAddTargetAdapter. A start on this fixture's own configuration that
  /// fails because another process took the port between its pick and the
  /// bind is repeated on a fresh port.
  int Add(int cpuId, Orvo::Mek::Wexen::TargetAdapter *adapter);
  int Port() const { return port; }
  const KarvelTest::ScratchDir &Dir() const { return dir; }
  const std::shared_ptr<Ice::Communicator> &Client() const { return client; }

  /// The factory object, reached from the client communicator.
  std::shared_ptr<FactoryPrx> Factory();
  /// GetTargetAdapter through the factory proxy.
  std::shared_ptr<ChannelPrx> Find(const std::string &label);

  /// Lines of the day's log file under Logs/, empty when there is none.
  std::vector<std::string> LogLines() const;

private:
  KarvelTest::ScratchDir dir;
  int port;
  std::string extraConfig;
  bool ownConfig = false;
  std::shared_ptr<Ice::Communicator> client;
};

/// The message part of a log line (after the "MWFAE stamp | " prefix).
std::string LogMessage(const std::string &line);
/// The five mark characters of a log line.
std::string LogMarks(const std::string &line);
/// Messages of the lines that follow the first line containing `after` (all
/// lines when `after` is empty) and begin with "Karvel Server: ".
std::vector<std::string> ServerMessages(const std::vector<std::string> &lines,
                                        const std::string &after = "");

/// A one-shot event that threads wait for.
class Event {
public:
  void Set();
  bool IsSet() const;
  /// False when `limit` passes first: a guard against hangs, not a timing
  /// assertion.
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(30)) const;

private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool set = false;
};

/// The kernel id of the calling thread.
pid_t ThreadId();

/// Waits until thread `tid` of this process sleeps in the kernel (blocked on
/// a lock or a condition) or `done` becomes true. False on neither within
/// `limit`.
bool WaitUntilBlockedOr(pid_t tid, const std::function<bool()> &done,
                        std::chrono::seconds limit = std::chrono::seconds(30));

/// Host pointer value as the log prints it.
std::string PointerText(const void *pointer);

} // namespace KarvelTest

#endif // KARVEL_TESTS_SERVER_SERVERHARNESS_H
