// SPDX-License-Identifier: MIT
// Worker threads that run while a test moves through numbered phases (alive,
// failing, failed): each checks what its calls gave against the phase they
// ran in, notes at most ten problems, and counts its progress so that the
// test can wait for every worker to get going before it changes the phase.
#ifndef KARVEL_TESTS_SUPPORT_PHASEDWORKERS_H
#define KARVEL_TESTS_SUPPORT_PHASEDWORKERS_H

#include "ScopedThreads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KarvelTest {

class PhasedWorkers {
public:
  /// Room for `count` workers, in phase 0.
  explicit PhasedWorkers(int count) : progress(count, 0), problems(count) {}
  ~PhasedWorkers() { Join(); }
  PhasedWorkers(const PhasedWorkers &) = delete;
  PhasedWorkers &operator=(const PhasedWorkers &) = delete;

  /// Starts every worker, worker i running `body(i)`.
  void Start(const std::function<void(int index)> &body) {
    for (int i = 0; i < static_cast<int>(progress.size()); ++i)
      threads.Start([body, i] { body(i); });
  }

  int Phase() const { return phase.load(); }
  void SetPhase(int value) { phase.store(value); }

  /// Worker `index` made progress once more.
  void Progress(int index) {
    std::lock_guard<std::mutex> guard(mutex);
    ++progress[index];
    progressed.notify_all();
  }
  /// True once every worker has progressed `count` times; false when `limit`
  /// passes first (a safety net, not a timing assertion).
  bool WaitForProgress(long count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return progressed.wait_for(lock, limit, [&] {
      for (long made : progress)
        if (made < count)
          return false;
      return true;
    });
  }

  /// Records a problem of worker `index` (the first ten of each).
  void Note(int index, const std::string &problem) {
    if (problems[index].size() < 10)
      problems[index].push_back(problem);
  }
  /// What worker `index` noted; read it once Join() has returned.
  const std::vector<std::string> &Problems(int index) const {
    return problems[index];
  }
  /// "" when worker `index` noted nothing, else its first problem.
  std::string FirstProblem(int index) const {
    return problems[index].empty() ? std::string() : problems[index].front();
  }

  void Join() { threads.JoinAll(); }

private:
  std::atomic<int> phase{0};
  std::mutex mutex;
  std::condition_variable progressed;
  std::vector<long> progress;
  std::vector<std::vector<std::string>> problems;
  // Last: its threads use everything above.
  ScopedThreads threads;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_PHASEDWORKERS_H
