// SPDX-License-Identifier: MIT
// Threads a test starts and always joins, also when an assertion returns
// early: a thread left running would outlive the objects it uses.
#ifndef KARVEL_TESTS_SUPPORT_SCOPEDTHREADS_H
#define KARVEL_TESTS_SUPPORT_SCOPEDTHREADS_H

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace KarvelTest {

class ScopedThreads {
public:
  /// `release` runs first on destruction, to free whatever holds the threads
  /// (an event a host call waits on, say).
  explicit ScopedThreads(std::function<void()> release = {})
      : release(std::move(release)) {}
  ScopedThreads(const ScopedThreads &) = delete;
  ScopedThreads &operator=(const ScopedThreads &) = delete;
  ~ScopedThreads() {
    if (release)
      release();
    JoinAll();
  }

  /// Starts `body` on a thread of its own; the number names it for Join.
  std::size_t Start(std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return threads.size() - 1;
  }
  /// Waits for thread `index` to end; nothing when it was joined already.
  void Join(std::size_t index) {
    if (threads.at(index).joinable())
      threads[index].join();
  }
  void JoinAll() {
    for (std::size_t i = 0; i < threads.size(); ++i)
      Join(i);
  }

private:
  std::function<void()> release;
  std::vector<std::thread> threads;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_SCOPEDTHREADS_H
