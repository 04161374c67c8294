// SPDX-License-Identifier: MIT
// The fourteen operations of a client TargetAdapter (the one NewTargetAdapter
// hands out) as one table: how to call each, what it returns once its remote
// call fails, and the error line that failure leaves in the trace log. The
// client tests, the fault tests and the withdrawal tests all read it.
#ifndef KARVEL_TESTS_SUPPORT_CLIENTOPERATIONTABLE_H
#define KARVEL_TESTS_SUPPORT_CLIENTOPERATIONTABLE_H

#include <Karvel/TargetAdapter.h>

#include <functional>
#include <string>
#include <vector>

namespace KarvelTest {

/// The CPU a client was created for, as its description must keep showing.
struct ClientCpu {
  std::string label;
  int processorType = 0;
};

/// What a RegisterReadCallback was last called with, on this thread.
struct CallbackRecord {
  int calls = 0;
  int value = 0;
  int context = 0;
  int status = 0;
};

/// A RegisterReadCallback that fills `LastCallback()`.
void RecordCallback(int value, int context, int status);
CallbackRecord &LastCallback();

struct ClientOperation {
  /// Returned by `call` when the answer contradicts itself: a failed read
  /// that still wrote the caller's value, a callback with other values than
  /// the call returned, a description that changed. Never a real result.
  static constexpr int Inconsistent = 99;

  const char *name;
  /// Calls the operation; its result (bools as 0 or 1, void as 0), or
  /// Inconsistent.
  std::function<int(Orvo::Mek::Wexen::TargetAdapter *, const ClientCpu &)> call;
  /// The result once the remote call raises.
  int failed;
  /// The E-marked trace-log lines that failure writes, in order; none for the
  /// operations that fail silently.
  std::vector<std::string> failureLines;
};

const std::vector<ClientOperation> &ClientOperations();

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_CLIENTOPERATIONTABLE_H
