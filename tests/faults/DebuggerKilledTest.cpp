// The debugger's process dies (SIGKILL) while a trace tool's threads stream
// calls at its CPU: every client operation comes back with its failure value,
// later NewTargetAdapter calls fail, and nothing hangs.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *cpuLabel = "CPU_K";
constexpr int processorType = 9312; // family 93: four bytes per unit
constexpr int siliconRevision = 5;
constexpr int roundsBeforeKill = 5;
constexpr int roundsAfterKill = 3;
constexpr int roundLimit = 10000;
// What an operation returns when its answer contradicts itself (a failed read
// that still delivered a value, say); never a real result.
constexpr int inconsistent = 99;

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

thread_local int callbackValue = -1;
thread_local int callbackContext = -1;
thread_local int callbackStatus = -1;

void OnRegisterRead(int value, int context, int status) {
  callbackValue = value;
  callbackContext = context;
  callbackStatus = status;
}

int ReadMemory(TargetAdapter *client) {
  int buffer[4] = {11, 12, 13, 14};
  const int status = client->MemoryRead(buffer, 0x400, 3, 0);
  if (status != 0 && buffer[0] != 0)
    return inconsistent;
  return status;
}

int ReadRegister(TargetAdapter *client) {
  int value = 12345;
  const int status = client->RegisterRead(4, &value);
  if (status != 0 && value != 12345)
    return inconsistent;
  return status;
}

int FindRegister(TargetAdapter *client) {
  int id = 777;
  const int status = client->GetRegisterId("R7", &id);
  if (status != 0 && id != 777)
    return inconsistent;
  return status;
}

int RequestRegister(TargetAdapter *client) {
  callbackValue = callbackContext = callbackStatus = -1;
  const int status = client->RequestRegisterRead(4, 42, OnRegisterRead);
  if (callbackContext != 42 || callbackStatus != status)
    return inconsistent;
  if (status != 0 && callbackValue != 0)
    return inconsistent;
  return status;
}

int ReadCpuInfo(TargetAdapter *client) {
  CpuInfo *info = nullptr;
  client->GetCpuInfo(&info);
  char label[16] = {};
  if (!info || info->GetLabel(label, sizeof label) != 0 ||
      std::strcmp(label, cpuLabel) != 0 ||
      info->GetProcessorType() != processorType)
    return inconsistent;
  return 0;
}

// One client operation, what it gives while the debugger lives and what it
// gives once the remote call fails.
struct Operation {
  const char *name;
  std::function<int(TargetAdapter *)> call;
  int alive;
  int dead;
};

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> operations = {
      {"LoadOutFile",
       [](TargetAdapter *c) {
         c->LoadOutFile("program.out");
         return 0;
       },
       0, 0},
      {"GetCpuInfo", ReadCpuInfo, 0, 0},
      {"GetType", [](TargetAdapter *c) { return c->GetType(); }, processorType,
       0},
      {"GetSiliconRevision",
       [](TargetAdapter *c) { return c->GetSiliconRevision(); },
       siliconRevision, 0},
      {"MemoryWrite",
       [](TargetAdapter *c) {
         int buffer[4] = {1, 2, 3, 4};
         return c->MemoryWrite(buffer, 0x400, 3, 0);
       },
       0, -1},
      {"MemoryRead", ReadMemory, 0, -1},
      {"RegisterWrite",
       [](TargetAdapter *c) { return c->RegisterWrite(4, 0x55); }, 0, -1},
      {"RegisterRead", ReadRegister, 0, -1},
      {"GetRegisterId", FindRegister, 0, -1},
      {"ModifyMemoryMap",
       [](TargetAdapter *c) { return c->ModifyMemoryMap(0x100, 0x200); }, 0,
       -1},
      {"RequestRegisterRead", RequestRegister, 0, -1},
      {"IsSimulator", [](TargetAdapter *c) { return c->IsSimulator() ? 1 : 0; },
       1, 0},
      {"TargetPause", [](TargetAdapter *c) { return c->TargetPause(); }, 0, -1},
      {"TargetResume", [](TargetAdapter *c) { return c->TargetResume(); }, 0,
       -1},
  };
  return operations;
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
  for (int round = 0; round < roundLimit; ++round) {
    const int startPhase = shared.phase.load();
    for (const Operation &operation : Operations()) {
      const int before = shared.phase.load();
      const int result = operation.call(client);
      const int after = shared.phase.load();
      const std::string what = std::string(operation.name) + " gave " +
                               std::to_string(result) + " in phase " +
                               std::to_string(before);
      if (before == Dead && result != operation.dead)
        Note(outcome, what);
      else if (after == Alive && result != operation.alive)
        Note(outcome, what);
      else if (result != operation.alive && result != operation.dead)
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
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelFault::FaultConfig(port));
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
