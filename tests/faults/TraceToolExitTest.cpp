// SPDX-License-Identifier: MIT
// A trace tool's process calls exit() while its threads are inside remote
// calls: the exit runs to its end with the tool's own status, and (under
// AddressSanitizer) touches nothing freed.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *cpuLabel = "CPU_E";
constexpr int threadCount = 8;
constexpr int toolStatus = 5;

int Debugger(ChildLink &link) {
  RecordingHost::Description description;
  description.label = cpuLabel;
  description.type = 9700;
  description.processorType = 9700;
  RecordingHost host(description);
  if (SrvAddTargetAdapter(1, &host) != 0)
    return 1;
  link.Send("published");
  for (std::string command; link.Receive(command);) {
  }
  SrvRemoveTargetAdapter(&host);
  return 0;
}

// Streams calls from every thread and exits once each has made a few; the
// threads are never joined, as in a tool that just ends.
int TraceTool(ChildLink &link) {
  // The exports one after another, as their contract asks.
  std::vector<TargetAdapter *> clients(threadCount, nullptr);
  for (TargetAdapter *&client : clients)
    if (NewTargetAdapter(cpuLabel, &client) != 0 || !client)
      return 2;
  std::atomic<int> calling{0};
  for (TargetAdapter *client : clients) {
    std::thread([client, &calling] {
      for (bool first = true;; first = false) {
        int words[4] = {};
        client->MemoryRead(words, 0x100, 4, 0);
        client->GetType();
        if (first)
          ++calling;
      }
    }).detach();
  }
  while (calling.load() < threadCount)
    std::this_thread::yield();
  link.Send("calling");
  std::string command;
  link.Receive(command);
  std::exit(toolStatus);
}

TEST(FaultTraceToolExit, ExitDuringCallsEndsWithTheToolsStatus) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .ServerThreads(8));
  ForkedChild debugger(Debugger);
  ASSERT_TRUE(debugger.WaitForLine("published"));
  for (int run = 0; run < 30; ++run) {
    ForkedChild tool(TraceTool);
    ASSERT_TRUE(tool.WaitForLine("calling"));
    tool.Send("exit");
    EXPECT_EQ(toolStatus, tool.WaitForEnd(std::chrono::seconds(60)))
        << "run " << run;
  }
}

} // namespace
