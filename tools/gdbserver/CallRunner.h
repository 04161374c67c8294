// SPDX-License-Identifier: MIT
// Runs the bridge's calls into the CPU on a thread of their own, so that a
// host call that hangs costs gdb one error within its remotetimeout instead
// of its whole session, and a stop request is seen while the call hangs.
#ifndef KARVEL_TOOLS_GDBSERVER_CALLRUNNER_H
#define KARVEL_TOOLS_GDBSERVER_CALLRUNNER_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KarvelGdb {

class CallRunner {
public:
  enum class Outcome {
    Done,     ///< the job ran to its end
    TimedOut, ///< still running; it finishes on its own, unwaited
    Busy,     ///< an earlier job that timed out has not ended yet
    Stopped,  ///< the stop descriptor became readable first
  };

  CallRunner();
  /// Joins the thread, unless a job still hangs: then it is left to the
  /// process's end, with everything its job holds.
  ~CallRunner();
  CallRunner(const CallRunner &) = delete;
  CallRunner &operator=(const CallRunner &) = delete;

  /// Runs `job` on the thread and waits for it at most `timeoutMs`, or until
  /// `stopFd` is readable. The job must own what it uses (shared pointers):
  /// it may outlive this call.
  Outcome Run(std::function<void()> job, int timeoutMs, int stopFd);
  /// True while a job that timed out still runs.
  bool Hung();

private:
  struct Shared;
  static void Work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared;
  std::thread thread;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_CALLRUNNER_H
