// SPDX-License-Identifier: MIT
// Checks shared by the client tests over a plain servant and over the
// simulator: what every operation of a client answers once its remote calls
// raise Ice exceptions, and the lines that leaves in the trace log.
#ifndef KARVEL_TESTS_CLIENT_EXPECTATIONS_H
#define KARVEL_TESTS_CLIENT_EXPECTATIONS_H

#include "ClientFixtures.h"
#include "ClientOperationTable.h"

#include <Karvel/TargetAdapter.h>

namespace KarvelClientTest {

using KarvelTest::CallbackRecord;
using KarvelTest::LastCallback;
using KarvelTest::RecordCallback;

/// Calls every operation of `adapter`, whose remote calls all raise, and
/// checks each failure value of the client operation table; `log` must show
/// exactly the table's E-marked lines for those calls (at trace level 1 or
/// more). `cpu` is the CPU the client was created for.
void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log,
                              const KarvelTest::ClientCpu &cpu);
/// The same for a client of the CPU labelled `label`, whose processor type is
/// read from the client's description before any call fails.
void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log, const std::string &label);

} // namespace KarvelClientTest

#endif // KARVEL_TESTS_CLIENT_EXPECTATIONS_H
