// SPDX-License-Identifier: MIT
// The debugger's process dies (SIGKILL) while a trace tool's threads stream
// calls at its CPU: every client operation comes back with its failure value,
// later NewTargetAdapter calls fail, and nothing hangs.
#include "ClientOperationTable.h"
#include "FaultSupport.h"
#include "PhasedWorkers.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *cpuLabel = "CPU_K";
constexpr int processorType = 9312; // family 93: four bytes per unit
constexpr int siliconRevision = 5;
constexpr int roundsBeforeKill = 5;
constexpr int roundsAfterKill = 3;
constexpr int roundLimit = 10000;

int Publish(ChildLink &link) {
  RecordingHost::Description description;
  description.label = cpuLabel;
  description.processorId =
      Karvel::RebuildProcessorId({3, 0x93, processorType - 9300});
  description.processorType = processorType;
  description.type = processorType;
  description.siliconRevision = siliconRevision;
  description.simulator = true;
  RecordingHost host(description);
  if (SrvAddTargetAdapter(7, &host) != 0) {
    link.Send("failed to publish");
    return 1;
  }
  link.Send("published");
  for (std::string command; link.Receive(command);) {
  }
  SrvRemoveTargetAdapter(&host);
  return 0;
}

using KarvelTest::ClientOperation;
using KarvelTest::ClientOperations;

// What an operation of the table gives while the debugger lives.
int AliveResult(const ClientOperation &operation) {
  const std::string name = operation.name;
  if (name == "GetType")
    return processorType;
  if (name == "GetSiliconRevision")
    return siliconRevision;
  if (name == "IsSimulator")
    return 1;
  return 0;
}

enum Phase { Alive = 0, Killing = 1, Dead = 2 };

// Streams every operation, round after round, and checks each result against
// the phase the call ran in; counts the rounds it ran once the debugger was
// dead.
void Stream(TargetAdapter *client, int index,
            KarvelTest::PhasedWorkers &workers, int &roundsAfter) {
  const KarvelTest::ClientCpu cpu{cpuLabel, processorType};
  for (int round = 0; round < roundLimit; ++round) {
    const int startPhase = workers.Phase();
    for (const ClientOperation &operation : ClientOperations()) {
      const int before = workers.Phase();
      const int result = operation.call(client, cpu);
      const int after = workers.Phase();
      const std::string what = std::string(operation.name) + " gave " +
                               std::to_string(result) + " in phase " +
                               std::to_string(before);
      const int alive = AliveResult(operation);
      if (before == Dead && result != operation.failed)
        workers.Note(index, what);
      else if (after == Alive && result != alive)
        workers.Note(index, what);
      else if (result != alive && result != operation.failed)
        workers.Note(index, what);
    }
    if (startPhase == Dead && ++roundsAfter >= roundsAfterKill)
      return;
    workers.Progress(index);
  }
  workers.Note(index, "the stream never ended");
}

TEST(FaultDebuggerKilled, EveryCallFailsCleanlyAndNewAdaptersFail) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(
      dir.File("trace_client_config.txt"),
      KarvelTest::ConfigBuilder().Factory(port).ServerThreads(8));
  ForkedChild debugger(Publish);
  ASSERT_TRUE(debugger.WaitForLine("published"));

  constexpr int clientCount = 2;
  constexpr int threadsPerClient = 2;
  std::vector<TargetAdapter *> clients(clientCount, nullptr);
  for (TargetAdapter *&client : clients) {
    ASSERT_EQ(0, NewTargetAdapter(cpuLabel, &client));
    ASSERT_NE(nullptr, client);
  }

  const int threadCount = clientCount * threadsPerClient;
  std::vector<int> roundsAfter(threadCount, 0);
  KarvelTest::PhasedWorkers streams(threadCount);
  streams.Start([&](int i) {
    Stream(clients[i / threadsPerClient], i, streams, roundsAfter[i]);
  });
  EXPECT_TRUE(
      streams.WaitForProgress(roundsBeforeKill, std::chrono::seconds(60)))
      << "the streams never got going";

  streams.SetPhase(Killing);
  debugger.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, debugger.Wait());
  streams.SetPhase(Dead);
  streams.Join();

  for (int i = 0; i < threadCount; ++i) {
    EXPECT_TRUE(streams.Problems(i).empty())
        << "thread " << i << ": " << streams.FirstProblem(i);
    EXPECT_EQ(roundsAfterKill, roundsAfter[i]) << "thread " << i;
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    TargetAdapter *again = reinterpret_cast<TargetAdapter *>(&streams);
    EXPECT_EQ(-1, NewTargetAdapter(cpuLabel, &again));
    EXPECT_EQ(nullptr, again);
  }
  for (TargetAdapter *client : clients)
    FreeTargetAdapter(client);
}

} // namespace
