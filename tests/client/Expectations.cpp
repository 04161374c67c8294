// SPDX-License-Identifier: MIT
#include "Expectations.h"

#include <gtest/gtest.h>

#include <map>

namespace KarvelClientTest {

using KarvelTest::ClientOperation;
using KarvelTest::ClientOperations;

void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log,
                              const KarvelTest::ClientCpu &cpu) {
  ASSERT_NE(nullptr, adapter);
  std::map<std::string, int> expectedLines;
  int expectedErrorLines = 0;
  for (const ClientOperation &operation : ClientOperations()) {
    EXPECT_EQ(operation.failed, operation.call(adapter, cpu)) << operation.name;
    for (const std::string &line : operation.failureLines) {
      ++expectedLines[line];
      ++expectedErrorLines;
    }
  }
  for (const auto &[line, count] : expectedLines)
    EXPECT_EQ(count, log.Count(line, MarkE)) << line;
  int errorLines = 0;
  for (const LogLine &line : log.Log())
    if (line.marks == MarkE)
      ++errorLines;
  EXPECT_EQ(expectedErrorLines, errorLines)
      << "only the table's operations log their failure";
}

void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log, const std::string &label) {
  ASSERT_NE(nullptr, adapter);
  Orvo::Mek::Wexen::CpuInfo *info = nullptr;
  adapter->GetCpuInfo(&info);
  ASSERT_NE(nullptr, info);
  ExpectIceExceptionValues(
      adapter, log, KarvelTest::ClientCpu{label, info->GetProcessorType()});
}

} // namespace KarvelClientTest
