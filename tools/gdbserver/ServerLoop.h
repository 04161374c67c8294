// SPDX-License-Identifier: MIT
// The bridge's socket side for one CPU: one gdb connection at a time on a
// listening TCP socket (a second gdb is refused at once, with the reason),
// the CPU's calls on a thread of their own with a deadline, and the wait
// for a stop while the CPU runs.
#ifndef KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
#define KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H

#include "gdbserver/CallRunner.h"
#include "common/CpuHandle.h"
#include "gdbserver/GdbSession.h"
#include "gdbserver/StopEvents.h"
#include "gdbserver/TargetDescription.h"

#include <functional>
#include <string>

namespace KarvelGdb {

/// Binds and listens on `host`:`port` (port 0 picks a free one). The socket,
/// or -1 with a message in `error`; `bound` gets "HOST:PORT" as bound.
int OpenListener(const std::string &host, int port, std::string &bound,
                 std::string &error);

class ServerLoop {
public:
  /// `stopFd` becomes readable when the bridge is to stop; `events` is null
  /// without --events. A CPU call that takes longer than `callTimeoutMs`
  /// answers gdb with an error.
  ServerLoop(int listenFd, int stopFd, KarvelTool::CpuHandle &link,
             const TargetDescription &description, StopEvents *events,
             Reporter reporter, int callTimeoutMs);
  ~ServerLoop();

  /// Serves connections one after another until `stopFd` is readable.
  void Run();
  /// True when a CPU call that timed out still hangs.
  bool Hung();

private:
  struct Connection;
  /// False when the bridge is to stop.
  bool Serve(int fd, const std::string &who);
  std::string Accept(int &fd);
  void RefuseNewcomer(const std::string &served);
  /// Runs `request` against the connection's session on the call thread.
  /// `stopped` says the bridge is to stop. Where gdb waits for a stop
  /// reply, `stopReply` stands in for an error.
  Reply Call(Connection &connection, std::function<Reply(GdbSession &)> request,
             bool &stopped, const char *stopReply = nullptr);
  Reply Run(Connection &connection, std::function<Reply(GdbSession &)> request,
            bool &stopped);
  /// The error reply that tells gdb `why`.
  static Reply Failure(const std::string &why);

  const int listenFd;
  const int stopFd;
  KarvelTool::CpuHandle &link;
  const TargetDescription &description;
  const std::string label;
  StopEvents *const events;
  const Reporter reporter;
  const int callTimeoutMs;
  CallRunner runner;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
