// SPDX-License-Identifier: MIT
#include "gdbserver/CallRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace KarvelGdb {

struct CallRunner::Shared {
  Shared() {
    if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error("cannot create a pipe");
  }
  ~Shared() {
    ::close(done[0]);
    ::close(done[1]);
  }
  // The pipe is non-blocking, so read fails once it is empty and the loop ends instead of waiting.
  void Drain() {
    char bytes[64];
    while (::read(done[0], bytes, sizeof bytes) > 0) {
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> job;
  // True from the moment Run accepts a job until Work has finished it, so it also covers a job not
  // yet picked up.
  bool busy = false;
  bool quit = false;
  /// A byte per finished job.
  int done[2] = {-1, -1};
};

// The thread gets its own shared pointer, which keeps the state alive when the destructor detaches
// a hung worker.
CallRunner::CallRunner()
    : shared(std::make_shared<Shared>()), thread(Work, shared) {}

CallRunner::~CallRunner() {
  {
    std::lock_guard<std::mutex> guard(shared->mutex);
    // Set before the busy test so that a detached worker also ends, once its job returns.
    shared->quit = true;
    if (shared->busy) {
      thread.detach();
      return;
    }
  }
  shared->wake.notify_one();
  thread.join();
}

void CallRunner::Work(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->quit || shared->job; });
    if (!shared->job)
      return;
    std::function<void()> job = std::move(shared->job);
    shared->job = nullptr;
    lock.unlock();
    job();
    // Releases what the job holds before it is reported as done, and outside the lock.
    job = nullptr;
    lock.lock();
    shared->busy = false;
    // Written under the same lock that clears busy, so a Run that finds busy false can drain the
    // byte of a timed-out job.
    const char byte = 1;
    while (::write(shared->done[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

bool CallRunner::Hung() {
  std::lock_guard<std::mutex> guard(shared->mutex);
  return shared->busy;
}

CallRunner::Outcome CallRunner::Run(std::function<void()> job, int timeoutMs,
                                    int stopFd) {
  {
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->busy)
      return Outcome::Busy;
    shared->Drain();
    shared->job = std::move(job);
    shared->busy = true;
  }
  shared->wake.notify_one();
  pollfd watched[2] = {{shared->done[0], POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, timeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return Outcome::TimedOut;
    // When both descriptors are ready, the finished job wins over the stop request.
    if (watched[0].revents == 0)
      return Outcome::Stopped;
    // The worker signals under the lock: taking it orders everything the
    // job wrote before what the caller reads next.
    const std::lock_guard<std::mutex> guard(shared->mutex);
    return Outcome::Done;
  }
}

} // namespace KarvelGdb
