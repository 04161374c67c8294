// SPDX-License-Identifier: MIT
// A debugger whose host throws from every call for a while, in a process of
// its own, driven by a trace tool through the library on both sides: each
// call fails as a failed remote call does, the search passes the CPU over,
// and once the host answers again the same client and a new one are served.
#include "FakeHost.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include "ClientOperationTable.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelTest::ClientCpu;
using KarvelTest::ClientOperation;
using KarvelTest::ClientOperations;
using Orvo::Mek::Wexen::TargetAdapter;

// Publishes CPU_T, whose host throws from every call while told "throw".
int ThrowingDebugger(ChildLink &link) {
  KarvelTest::FakeHost host(KarvelTest::Labelled("CPU_T"));
  std::atomic<bool> throwing{false};
  host.SetHook([&throwing](const std::string &operation, bool enter) {
    if (enter && throwing.load())
      throw std::runtime_error("host failure in " + operation);
  });
  if (SrvAddTargetAdapter(1, &host) != 0)
    return 1;
  link.Send("published");
  std::string command;
  while (link.Receive(command) && command != "exit") {
    throwing = command == "throw";
    link.Send(throwing ? "throwing" : "answering");
  }
  return SrvRemoveTargetAdapter(&host) == 0 ? 0 : 2;
}

TEST(FaultHostException, ThrowingHostFailsItsCallsAndTheCpuServesOn) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .ServerThreads(8));
  ForkedChild debugger(ThrowingDebugger);
  ASSERT_TRUE(debugger.WaitForLine("published"));
  TargetAdapter *client = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_T", &client));
  ASSERT_NE(nullptr, client);
  const ClientCpu cpu{"CPU_T", 8716};

  debugger.Send("throw");
  ASSERT_TRUE(debugger.WaitForLine("throwing"));
  for (const ClientOperation &operation : ClientOperations())
    EXPECT_EQ(operation.failed, operation.call(client, cpu)) << operation.name;
  TargetAdapter *another = nullptr;
  EXPECT_EQ(0, NewTargetAdapter("CPU_T", &another));
  EXPECT_EQ(nullptr, another)
      << "a CPU whose label read throws is found by no label";

  debugger.Send("answer");
  ASSERT_TRUE(debugger.WaitForLine("answering"));
  EXPECT_EQ(9321, client->GetType());
  EXPECT_EQ(13, client->TargetPause());
  ASSERT_EQ(0, NewTargetAdapter("CPU_T", &another));
  ASSERT_NE(nullptr, another);
  EXPECT_EQ(14, another->TargetResume());

  debugger.Send("exit");
  EXPECT_EQ(0, debugger.WaitForEnd(std::chrono::seconds(60)));
  FreeTargetAdapter(another);
  FreeTargetAdapter(client);
}

} // namespace
