// SPDX-License-Identifier: MIT
// The bridge's socket side for one CPU: one gdb connection at a time on a
// listening TCP socket (a second gdb is refused at once, with the reason, and
// a client that is not gdb is named and closed), and the wait for a stop
// while the CPU runs. The thread that reads a packet makes the CPU call and
// writes the reply itself; a watchdog gives gdb an error when a call takes
// longer than the call timeout, and a new thread serves gdb on while the
// call hangs.
#ifndef KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
#define KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H

#include "common/CpuHandle.h"
#include "gdbserver/GdbSession.h"
#include "gdbserver/StopEvents.h"
#include "gdbserver/TargetDescription.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  ServerLoop(const ServerLoop &) = delete;
  ServerLoop &operator=(const ServerLoop &) = delete;

  /// Serves connections one after another until `stopFd` is readable.
  void Run();
  /// True when a CPU call was still running at the stop.
  bool Hung();

private:
  struct Connection;
  enum class Outcome { Going, Ended, Stop, Superseded };
  using Request = std::function<Reply(GdbSession &)>;

  /// The body of each thread that serves: connections one after another,
  /// starting with `connection` when it takes over from a call that hangs.
  void Serve(unsigned generation, std::shared_ptr<Connection> connection);
  Outcome ServeConnection(Connection &connection, unsigned generation);
  Outcome Handle(Connection &connection, unsigned generation,
                 const std::string &payload, bool interrupt);
  /// Waits for a client that speaks gdb's protocol; null at a stop (with
  /// `stop` set) or for a client that does not.
  std::shared_ptr<Connection> AcceptGdb(bool &stop);
  std::string Accept(int &fd);
  void RefuseNewcomer(const std::string &served);
  /// Makes the CPU call on this thread. Where gdb waits for a stop reply,
  /// `stopReply` stands in for an error. `superseded` says the call took
  /// too long and another thread serves gdb now.
  Reply Call(Connection &connection, unsigned generation,
             const std::string &payload, const Request &request,
             const char *stopReply, bool &superseded);
  Reply RunRequest(Connection &connection, std::shared_ptr<GdbSession> &session,
                   const std::string &payload, const Request &request);
  /// Sends every packet; Going, or how the connection ends.
  Outcome SendAll(Connection &connection,
                  const std::vector<std::string> &packets);
  /// The error reply to `payload` that tells gdb `why`.
  static Reply Failure(const Connection &connection, const std::string &payload,
                       const std::string &why, const char *stopReply);
  /// The watchdog's check of the call in progress.
  void CheckCall();
  int WatchdogWait();
  void Wake();

  const int listenFd;
  const int stopFd;
  KarvelTool::CpuHandle &link;
  const TargetDescription &description;
  const std::string label;
  StopEvents *const events;
  const Reporter reporter;
  const int callTimeoutMs;

  std::mutex mutex;
  /// The number of the thread that serves now; a thread whose number is
  /// not it has been superseded.
  unsigned generation = 0;
  bool inCall = false;
  bool abandoned = false;
  std::chrono::steady_clock::time_point callStarted;
  std::thread::id callThread;
  bool ended = false;
  bool hungAtStop = false;
  std::shared_ptr<Connection> current;
  std::vector<std::thread> servers;
  int wake[2] = {-1, -1};
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_SERVERLOOP_H
