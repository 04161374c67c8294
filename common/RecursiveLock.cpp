// SPDX-License-Identifier: MIT
#include "common/RecursiveLock.h"

#include "common/Platform.h"

namespace Karvel {

bool RecursiveLock::Lock() {
  section.Enter();
  owner.store(Platform::CurrentThreadId(), std::memory_order_relaxed);
  ++depth;
  return true;
}

bool RecursiveLock::Unlock() {
  if (owner.load(std::memory_order_relaxed) != Platform::CurrentThreadId() ||
      depth <= 0)
    return false;
  if (--depth == 0)
    owner.store(0, std::memory_order_relaxed);
  section.Leave();
  return true;
}

} // namespace Karvel
