// SPDX-License-Identifier: MIT
// The replies of one memory read that carries its type query beside it,
// gathered into the caller's buffer by the type's bound.
#ifndef KARVEL_CLIENT_PIPELINEDREAD_H
#define KARVEL_CLIENT_PIPELINEDREAD_H

#include "client/ReportedType.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// The log line of a type the peer answered.
void LogTypeAnswer(int targetType);

// The two replies of a pipelined read, which Ice may deliver in either order
// and on any of its threads. The received words are bounded by the type, so
// they go straight from Ice's buffer into the caller's when the type came
// first, and through a copy held here when it did not.
class PipelinedRead {
public:
  struct Outcome {
    bool typeArrived = false;
    int targetType = 0;
    bool admitted = false;
    bool typeRefused = false;
    int status = -1;
    std::exception_ptr failure; // of either call, the first one
  };

  PipelinedRead(int *buffer, int length, ReportedType reported)
      : buffer(buffer), length(length), reported(reported) {}

  // A refused query (the channel's -1 with type 0) carries no type,
  // while the transfer, served first by another dispatch thread, may have
  // gone through. Counted as type 0 it would bound the copy by the wrong unit
  // size: the copy is bounded by the type last reported, and without one the
  // read fails.
  void TypeRefused() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!reported.known) {
      outcome.typeRefused = true;
      Arrived();
      return;
    }
    TakeType(reported.type);
  }

  void TypeArrived(int targetType) {
    std::lock_guard<std::mutex> guard(mutex);
    outcome.typeArrived = true;
    TakeType(targetType);
  }

  void WordsArrived(int status, const int *first, const int *last) {
    std::lock_guard<std::mutex> guard(mutex);
    outcome.status = status;
    if (typeKnown) {
      Copy(first, last);
    } else if (!outcome.failure) {
      try {
        held.assign(first, last);
        wordsHeld = true;
      } catch (...) {
        outcome.failure = std::current_exception();
      }
    }
    Arrived();
  }

  // `replies` is how many awaited replies the failure stands for: both, for
  // the typed read's one request.
  void Failed(std::exception_ptr failure, int replies = 1) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!outcome.failure)
      outcome.failure = failure;
    for (int i = 0; i < replies; ++i)
      Arrived();
  }

  Outcome Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    bothIn.wait(lock, [this] { return awaited == 0; });
    return outcome;
  }

private:
  void TakeType(int targetType) {
    typeKnown = true;
    outcome.targetType = targetType;
    outcome.admitted = reported.Admits(targetType, length);
    if (wordsHeld)
      Copy(held.data(), held.data() + held.size());
    Arrived();
  }

  // Nothing is copied once either call has failed or the type is refused.
  void Copy(const int *first, const int *last) {
    if (outcome.failure || outcome.typeRefused || !outcome.admitted)
      return;
    const std::size_t room =
        Karvel::TransferSize(outcome.targetType, length) / 4;
    const auto received = static_cast<std::size_t>(last - first);
    std::copy_n(first, std::min(received, room), buffer);
  }

  void Arrived() {
    if (--awaited == 0)
      bothIn.notify_all();
  }

  int *const buffer;
  const int length;
  const ReportedType reported;
  std::mutex mutex;
  std::condition_variable bothIn;
  int awaited = 2;
  Outcome outcome;
  std::vector<int> held;
  bool wordsHeld = false;
  bool typeKnown = false; // answered, or the one last reported
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_PIPELINEDREAD_H
