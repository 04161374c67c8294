// SPDX-License-Identifier: MIT
// A process-local recursive lock that knows its owner and depth, so that an
// unlock by a thread that does not hold it is refused instead of corrupting
// the lock.
#ifndef KARVEL_COMMON_RECURSIVELOCK_H
#define KARVEL_COMMON_RECURSIVELOCK_H

#include "common/Platform.h"

#include <atomic>
#include <cstdint>

namespace Karvel {

class RecursiveLock {
public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock &) = delete;
  RecursiveLock &operator=(const RecursiveLock &) = delete;
  virtual ~RecursiveLock() = default;

  bool Lock();
  bool Unlock();

  // Lockable names, so std::lock_guard can release on every way out.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

private:
  Platform::CriticalSection section;
  int depth = 0;
  // Read by threads that do not hold the section, to refuse their unlock.
  std::atomic<std::uint64_t> owner{0};
};

} // namespace Karvel

#endif // KARVEL_COMMON_RECURSIVELOCK_H
