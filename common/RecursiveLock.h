// A process-local recursive lock that knows its owner and depth, so that an
// unlock by a thread that does not hold it is refused instead of corrupting
// the lock.
#ifndef KARVEL_COMMON_RECURSIVELOCK_H
#define KARVEL_COMMON_RECURSIVELOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>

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
  std::recursive_mutex section;
  int depth = 0;
  std::atomic<std::uint64_t> owner{0};
};

} // namespace Karvel

#endif // KARVEL_COMMON_RECURSIVELOCK_H
