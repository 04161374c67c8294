// SPDX-License-Identifier: MIT
// The host double under load: a FakeHost that keeps what is written to it and
// counts every call through its hook instead of recording it, can hold memory
// calls at their entry into the host, and counts the calls that arrive after
// its withdrawal.
#ifndef KARVEL_TESTS_SUPPORT_RECORDINGHOST_H
#define KARVEL_TESTS_SUPPORT_RECORDINGHOST_H

#include "FakeHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace KarvelTest {

class RecordingHost : public FakeHost {
public:
  struct Description {
    std::string label;
    int processorId = 0;
    int processorType = 0;
    int type = 0;
    int siliconRevision = 0;
    bool simulator = false;
  };
  /// Answers 0 to every call it does not answer with its description.
  explicit RecordingHost(const Description &description);

  /// From now on memory calls stop at their entry into the host until
  /// Release(), so that a withdrawal meets a call still inside the host.
  void Hold();
  void Release();
  /// Waits until a memory call is held; false when none came (safety net).
  bool WaitUntilHeld(std::chrono::seconds limit);

  /// Call this once SrvRemoveTargetAdapter has returned.
  void MarkWithdrawn();
  long LateCalls() const { return lateCalls.load(); }
  /// Calls that were inside the host when MarkWithdrawn() ran.
  int InFlightAtWithdrawal() const { return inFlightAtWithdrawal.load(); }
  long CallCount() const { return calls.load(); }
  /// CallCount() by the name the fault tests have used; this host records no
  /// call text, so FakeHost::Calls() would be empty anyway.
  long Calls() const { return CallCount(); }
  long MemoryCalls() const { return memoryCalls.load(); }
  /// "calls N memory N late N inflight N".
  std::string Report() const;

private:
  void Count(const std::string &operation, bool enter);
  void PassHold();

  std::atomic<long> calls{0};
  std::atomic<long> memoryCalls{0};
  std::atomic<long> lateCalls{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> inFlightAtWithdrawal{0};
  std::atomic<bool> withdrawn{false};
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool hold = false;
  int held = 0;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_RECORDINGHOST_H
