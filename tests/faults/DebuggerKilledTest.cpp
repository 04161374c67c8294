// The debugger's process dies (SIGKILL) while a trace tool's threads stream
// calls at its CPU: every client operation comes back with its failure value,
// later NewTargetAdapter calls fail, and nothing hangs.
#include "ClientOperationTable.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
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

struct Shared {
  std::atomic<int> phase{Alive};
  std::mutex mutex;
  std::condition_variable progress;
  std::vector<int> rounds;
};

struct Outcome {
  std::vector<std::string> problems;
  int roundsAfter = 0;
};

void Note(Outcome &outcome, const std::string &problem) {
  if (outcome.problems.size() < 10)
    outcome.problems.push_back(problem);
}

// Streams every operation, round after round, and checks each result against
// the phase the call ran in.
void Stream(TargetAdapter *client, int index, Shared &shared,
            Outcome &outcome) {
  const KarvelTest::ClientCpu cpu{cpuLabel, processorType};
  for (int round = 0; round < roundLimit; ++round) {
    const int startPhase = shared.phase.load();
    for (const ClientOperation &operation : ClientOperations()) {
      const int before = shared.phase.load();
      const int result = operation.call(client, cpu);
      const int after = shared.phase.load();
      const std::string what = std::string(operation.name) + " gave " +
                               std::to_string(result) + " in phase " +
                               std::to_string(before);
      const int alive = AliveResult(operation);
      if (before == Dead && result != operation.failed)
        Note(outcome, what);
      else if (after == Alive && result != alive)
        Note(outcome, what);
      else if (result != alive && result != operation.failed)
        Note(outcome, what);
    }
    if (startPhase == Dead && ++outcome.roundsAfter >= roundsAfterKill)
      return;
    std::lock_guard<std::mutex> guard(shared.mutex);
    ++shared.rounds[index];
    shared.progress.notify_all();
  }
  Note(outcome, "the stream never ended");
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
  Shared shared;
  shared.rounds.assign(threadCount, 0);
  std::vector<Outcome> outcomes(threadCount);
  std::vector<std::thread> streams;
  for (int i = 0; i < threadCount; ++i)
    streams.emplace_back(Stream, clients[i / threadsPerClient], i,
                         std::ref(shared), std::ref(outcomes[i]));
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    EXPECT_TRUE(shared.progress.wait_for(lock, std::chrono::seconds(60), [&] {
      for (int rounds : shared.rounds)
        if (rounds < roundsBeforeKill)
          return false;
      return true;
    })) << "the streams never got going";
  }

  shared.phase = Killing;
  debugger.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, debugger.Wait());
  shared.phase = Dead;
  for (std::thread &stream : streams)
    stream.join();

  for (int i = 0; i < threadCount; ++i) {
    EXPECT_TRUE(outcomes[i].problems.empty())
        << "thread " << i << ": " << outcomes[i].problems.front();
    EXPECT_EQ(roundsAfterKill, outcomes[i].roundsAfter) << "thread " << i;
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    TargetAdapter *again = reinterpret_cast<TargetAdapter *>(&shared);
    EXPECT_EQ(-1, NewTargetAdapter(cpuLabel, &again));
    EXPECT_EQ(nullptr, again);
  }
  for (TargetAdapter *client : clients)
    FreeTargetAdapter(client);
}

} // namespace
