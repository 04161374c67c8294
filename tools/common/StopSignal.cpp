// SPDX-License-Identifier: MIT
#include "common/StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

namespace KarvelTool {

StopSignal::StopSignal() {
  if (::pipe2(pipe, O_CLOEXEC) != 0)
    pipe[0] = pipe[1] = -1;
  handler.setCallback([this](int) { Received(); });
}

StopSignal::~StopSignal() {
  handler.setCallback(nullptr);
  // The handler's thread may still be inside Received(); the lock waits
  // for it.
  const std::lock_guard<std::mutex> guard(lock);
  for (int &fd : pipe)
    if (fd >= 0)
      ::close(fd);
}

void StopSignal::Received() {
  std::function<void()> run;
  {
    const std::lock_guard<std::mutex> guard(lock);
    ++count;
    if (count == 1 && pipe[1] >= 0) {
      const char byte = 1;
      (void)!::write(pipe[1], &byte, 1);
    }
    run = action;
    signalled.notify_all();
  }
  if (run)
    run();
}

void StopSignal::Wait() {
  std::unique_lock<std::mutex> guard(lock);
  signalled.wait(guard, [this] { return count > 0; });
}

bool StopSignal::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock);
  return signalled.wait_for(guard, limit, [this] { return count > 0; });
}

int StopSignal::Count() const {
  const std::lock_guard<std::mutex> guard(lock);
  return count;
}

void StopSignal::OnStop(std::function<void()> next) {
  bool came = false;
  {
    const std::lock_guard<std::mutex> guard(lock);
    action = next;
    came = count > 0;
  }
  if (came && next)
    next();
}

} // namespace KarvelTool
