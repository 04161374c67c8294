// Checks shared by the client tests over a plain servant and over the
// simulator: what every operation of a client answers once its remote calls
// raise Ice exceptions, and the lines that leaves in the trace log.
#ifndef KARVEL_TESTS_CLIENT_EXPECTATIONS_H
#define KARVEL_TESTS_CLIENT_EXPECTATIONS_H

#include "ClientFixtures.h"

#include <Karvel/TargetAdapter.h>

namespace KarvelClientTest {

/// What a RegisterReadCallback was last called with.
struct CallbackRecord {
  int calls = 0;
  int value = 0;
  int context = 0;
  int status = 0;
};

/// A RegisterReadCallback that fills `LastCallback()`.
void RecordCallback(int value, int context, int status);
CallbackRecord &LastCallback();

/// Calls every operation of `adapter`, whose remote calls all raise, and
/// checks each Ice-exception value; `log` must show exactly the E-marked
/// lines of those calls (at trace level 1 or more). `label` is the CPU's.
void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log, const std::string &label);

} // namespace KarvelClientTest

#endif // KARVEL_TESTS_CLIENT_EXPECTATIONS_H
