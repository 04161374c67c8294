// SPDX-License-Identifier: MIT
// RecursiveLock: the owner may nest; anyone else's unlock is refused and
// leaves the lock as it was.
#include "common/RecursiveLock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

bool UnlockOnOtherThread(Karvel::RecursiveLock &lock) {
  return std::async(std::launch::async, [&lock] { return lock.Unlock(); })
      .get();
}

TEST(CommonRecursiveLock, NestsToTheDepthLocked) {
  Karvel::RecursiveLock lock;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(lock.Lock());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(lock.Unlock()) << "unlock " << i;
  EXPECT_FALSE(lock.Unlock()) << "depth 0";
  // Fully released: another thread can take it (this would hang otherwise).
  EXPECT_TRUE(std::async(std::launch::async, [&lock] {
                return lock.Lock() && lock.Unlock();
              }).get());
}

TEST(CommonRecursiveLock, UnlockWithoutLockIsRefused) {
  Karvel::RecursiveLock lock;
  EXPECT_FALSE(lock.Unlock());
  EXPECT_FALSE(UnlockOnOtherThread(lock));
  EXPECT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.Unlock());
}

TEST(CommonRecursiveLock, UnlockByNonOwnerChangesNothing) {
  Karvel::RecursiveLock lock;
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  EXPECT_FALSE(UnlockOnOtherThread(lock));
  // The owner still holds both levels.
  EXPECT_TRUE(lock.Unlock());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.Unlock());
}

TEST(CommonRecursiveLock, OwnerOnOtherThreadRefusesThisOne) {
  Karvel::RecursiveLock lock;
  std::promise<void> locked, release;
  std::thread owner([&] {
    lock.Lock();
    locked.set_value();
    release.get_future().wait();
    lock.Unlock();
  });
  locked.get_future().wait();
  EXPECT_FALSE(lock.Unlock());
  release.set_value();
  owner.join();
  // The other thread's release was complete.
  EXPECT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.Unlock());
}

} // namespace
