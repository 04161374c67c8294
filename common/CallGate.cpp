// SPDX-License-Identifier: MIT
#include "common/CallGate.h"

namespace Karvel {

// Counts the calls inside, in total and per thread, under one mutex; Close belongs before
// WaitUntilEmpty, since an open gate can fill again.
bool CallGate::Enter() {
  std::lock_guard<std::mutex> guard(mutex);
  if (closed)
    return false;
  ++inside;
  ++perThread[std::this_thread::get_id()];
  return true;
}

void CallGate::Leave() {
  std::lock_guard<std::mutex> guard(mutex);
  --inside;
  auto own = perThread.find(std::this_thread::get_id());
  // Erased at zero, so the map holds only threads now inside.
  if (own != perThread.end() && --own->second == 0)
    perThread.erase(own);
  left.notify_all();
}

void CallGate::Close() {
  std::lock_guard<std::mutex> guard(mutex);
  closed = true;
}

bool CallGate::IsClosed() const {
  std::lock_guard<std::mutex> guard(mutex);
  return closed;
}

// The caller holds the mutex; with 3 calls inside, 2 of them its own, the result is 1.
int CallGate::OthersInsideLocked() const {
  auto own = perThread.find(std::this_thread::get_id());
  return inside - (own == perThread.end() ? 0 : own->second);
}

bool CallGate::WaitUntilEmpty(Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  return left.wait_until(lock, deadline,
                         [this] { return OthersInsideLocked() == 0; });
}

} // namespace Karvel
