// SPDX-License-Identifier: MIT
// The gate a teardown closes: what it lets in, what it waits for, and that
// the caller's own calls never hold its wait.
#include "common/CallGate.h"

#include "BackgroundCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using Karvel::CallGate;
using Karvel::GateEntry;
using std::chrono::steady_clock;

constexpr std::chrono::seconds Generous(30);

// Holds one entry on a thread of its own until released.
class HeldEntry {
public:
  explicit HeldEntry(CallGate &gate)
      : call([this, &gate] {
          GateEntry entry(gate);
          std::unique_lock<std::mutex> lock(mutex);
          entered = entry.Entered();
          changed.notify_all();
          changed.wait(lock, [this] { return released; });
        }) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return entered.has_value(); });
  }
  ~HeldEntry() { Release(); }

  bool Entered() const { return *entered; }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = true;
    }
    changed.notify_all();
    call.Returned(Generous);
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> entered;
  bool released = false;
  KarvelTest::BackgroundCall call;
};

TEST(CommonCallGate, OpenGateLetsInAndClosedGateRefuses) {
  CallGate gate;
  {
    GateEntry entry(gate);
    EXPECT_TRUE(entry.Entered());
  }
  gate.Close();
  GateEntry late(gate);
  EXPECT_FALSE(late.Entered());
}

TEST(CommonCallGate, WithoutAGateAnEntryIsAlwaysIn) {
  GateEntry entry(static_cast<CallGate *>(nullptr));
  EXPECT_TRUE(entry.Entered());
}

TEST(CommonCallGate, CloseDoesNotWaitButWaitUntilEmptyDoes) {
  CallGate gate;
  HeldEntry other(gate);
  ASSERT_TRUE(other.Entered());
  gate.Close();
  // Another thread is inside: the wait runs out.
  EXPECT_FALSE(gate.WaitUntilEmpty(steady_clock::now()));
  // A deadline far beyond the test's own limit: only the leave's wake-up
  // ends this wait in time.
  KarvelTest::BackgroundCall wait([&gate] {
    return gate.WaitUntilEmpty(steady_clock::now() + std::chrono::hours(1)) ? 1
                                                                            : 0;
  });
  other.Release();
  ASSERT_TRUE(wait.Returned(Generous));
  EXPECT_EQ(wait.Result(), 1);
}

TEST(CommonCallGate, TheCallersOwnEntriesDoNotCount) {
  CallGate gate;
  GateEntry outer(gate);
  GateEntry nested(gate);
  ASSERT_TRUE(nested.Entered());
  gate.Close();
  // A teardown run from inside its own calls cannot wait for them.
  EXPECT_TRUE(gate.WaitUntilEmpty(steady_clock::now()));
}

TEST(CommonCallGate, EntriesLeftEmptyTheGate) {
  CallGate gate;
  { HeldEntry first(gate); }
  { HeldEntry second(gate); }
  EXPECT_TRUE(gate.WaitUntilEmpty(steady_clock::now()));
}

} // namespace
