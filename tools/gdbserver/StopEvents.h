// SPDX-License-Identifier: MIT
// With --events the bridge is the debugger's TargetEventBroker: the halts
// and breakpoint hits of its own CPU wake the server loop, which owes gdb a
// stop reply while the CPU runs. Events of CPUs not served are ignored.
#ifndef KARVEL_TOOLS_GDBSERVER_STOPEVENTS_H
#define KARVEL_TOOLS_GDBSERVER_STOPEVENTS_H

#include <TargetEventBroker.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KarvelGdb {

/// A queue of the events that matter to gdb, readable through a file
/// descriptor that poll() watches.
class StopEvents {
public:
  enum class Kind { Stopped, Running };

  StopEvents();
  ~StopEvents();
  StopEvents(const StopEvents &) = delete;
  StopEvents &operator=(const StopEvents &) = delete;

  void Push(Kind kind);
  /// Readable while events are queued.
  int Fd() const { return fds[0]; }
  /// Takes every queued event, oldest first.
  std::vector<Kind> Take();

private:
  std::mutex mutex;
  std::vector<Kind> queued;
  int fds[2] = {-1, -1};
};

/// After a resume: true when `events` say the CPU stopped again, leaving
/// out what came before the resume's own run events (the halt of an
/// earlier pause, say), which is stale.
bool StoppedAfterResume(const std::vector<StopEvents::Kind> &events);
/// While the CPU runs: true when any of `events` is a stop.
bool AnyStop(const std::vector<StopEvents::Kind> &events);

/// The broker servant: forwards each served CPU's events to its queue.
class StopEventBroker : public Orvo::Mek::Trace::TargetEventBroker {
public:
  StopEventBroker(std::string label, StopEvents &events)
      : queues{{std::move(label), &events}} {}
  explicit StopEventBroker(std::map<std::string, StopEvents *> queues)
      : queues(std::move(queues)) {}

  void OnFileDownloadComplete(std::string, std::string,
                              const Ice::Current &) override {}
  void OnPreConnect(std::string, const Ice::Current &) override {}
  void OnConnect(std::string, const Ice::Current &) override {}
  void OnPreDisconnect(std::string, const Ice::Current &) override {}
  void OnDisconnect(std::string, const Ice::Current &) override {}
  void OnTargetHalt(std::string targetName, const Ice::Current &) override;
  void OnBreakpointHit(std::string targetName, const Ice::Current &) override;
  void OnTargetPreRun(std::string targetName, const Ice::Current &) override;
  void OnTargetRun(std::string targetName, const Ice::Current &) override;
  void OnChangedPC(std::string, const Ice::Current &) override {}

private:
  void Forward(const std::string &targetName, StopEvents::Kind kind);

  const std::map<std::string, StopEvents *> queues;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_STOPEVENTS_H
