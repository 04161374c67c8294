// SPDX-License-Identifier: MIT
// The fifteen TargetAdapterICE operations as one table: how to call each
// through a proxy, what it answers against a FakeHost with default answers,
// what it answers when refused, and which host calls it makes.
#ifndef KARVEL_TESTS_SERVER_OPERATIONTABLE_H
#define KARVEL_TESTS_SERVER_OPERATIONTABLE_H

#include <TargetAdapterICE.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace KarvelTest {

struct Operation {
  std::string name;
  /// Calls the operation and renders the result and out parameters, e.g.
  /// "ret=0 processorId=0x21c80".
  std::function<std::string(Orvo::Mek::Wexen::TargetAdapterICEPrx &)> invoke;
  /// The rendering against default HostAnswers.
  std::string answered;
  /// The rendering on a -1 path: out parameters 0 or empty.
  std::string refused;
  /// What the host records, in order, against default HostAnswers.
  std::vector<std::string> hostCalls;
  /// Refused when the host supplies no CpuInfo.
  bool needsCpuInfo;
};

const std::vector<Operation> &Operations();

/// Names for parameterised test instances.
std::string OperationName(const Operation &operation);
void PrintTo(const Operation &operation, std::ostream *out);

} // namespace KarvelTest

#endif // KARVEL_TESTS_SERVER_OPERATIONTABLE_H
