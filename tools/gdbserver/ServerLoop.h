// The bridge's socket side: one gdb connection at a time on a listening TCP
// socket, frames in and replies out with the acks the protocol wants, and
// the wait for a stop while the CPU runs.
#ifndef KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
#define KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H

#include "GdbSession.h"
#include "RegisterFile.h"
#include "StopEvents.h"

#include <Karvel/TargetAdapter.h>

#include <functional>
#include <string>

namespace KarvelGdb {

/// Binds and listens on `host`:`port` (port 0 picks a free one). The socket,
/// or -1 with a message in `error`; `bound` gets "HOST:PORT" as bound.
int OpenListener(const std::string &host, int port, std::string &bound,
                 std::string &error);

/// Gives the CPU for a new connection, connecting first when needed; null
/// when it cannot be reached.
using CpuSource = std::function<Orvo::Mek::Wexen::TargetAdapter *()>;

class ServerLoop {
public:
  /// `stopFd` becomes readable when the bridge is to stop; `events` is null
  /// without --events.
  ServerLoop(int listenFd, int stopFd, CpuSource cpuSource,
             const TargetDescription &description, std::string label,
             StopEvents *events, Reporter reporter);

  /// Serves connections one after another until `stopFd` is readable.
  void Run();

private:
  class Connection;
  /// False when the bridge is to stop.
  bool Serve(int fd);
  /// After a resume: true when an event says the CPU stopped again, leaving
  /// out what came before the resume's own run events.
  bool StoppedSinceResume();
  bool StoppedWhileRunning();

  const int listenFd;
  const int stopFd;
  const CpuSource cpuSource;
  const TargetDescription &description;
  const std::string label;
  StopEvents *const events;
  const Reporter reporter;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
