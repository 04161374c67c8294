// SPDX-License-Identifier: MIT
// A debugger withdraws a CPU while a trace tool's threads read and write its
// memory: once SrvRemoveTargetAdapter has returned, the host adapter gets no
// call any more, and every client call still comes back with a status.
#include "FaultSupport.h"
#include "PhasedWorkers.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::Field;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *cpuLabel = "CPU_A";
constexpr int processorType = 8716; // family 87: two bytes per unit
constexpr int clientCount = 3;
constexpr int threadsPerClient = 2;
constexpr long successesBeforeWithdrawal = 50;
constexpr int callsAfterWithdrawal = 20;
constexpr long iterationLimit = 200000;

RecordingHost::Description HostDescription() {
  RecordingHost::Description description;
  description.label = cpuLabel;
  description.processorId =
      Karvel::RebuildProcessorId({1, 0x87, processorType - 8700});
  description.processorType = processorType;
  description.type = processorType;
  description.siliconRevision = 2;
  return description;
}

// The channel of the published CPU as any remote caller finds it, through a
// communicator of the debugger's own beside the library's.
std::shared_ptr<Ice::ObjectPrx> FindChannel(Ice::CommunicatorHolder &ice,
                                            int port) {
  auto factory = Ice::checkedCast<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx>(
      ice->stringToProxy("TargetAdapterFactory:" +
                         KarvelTest::LoopbackEndpoint(port)));
  return factory ? factory->GetTargetAdapter(cpuLabel) : nullptr;
}

// Pings until the channel's identity has left the object adapter. A ping
// never enters the channel's code, so it passes a call held in the host.
bool PingUntilGone(const std::shared_ptr<Ice::ObjectPrx> &channel) {
  for (int i = 0; i < 100000; ++i) {
    try {
      channel->ice_ping();
    } catch (const Ice::ObjectNotExistException &) {
      return true;
    }
  }
  return false;
}

// Withdraws the CPU while a memory call is held inside the host, and lets the
// call go only once new calls are refused: the withdrawal must wait for it.
std::string WithdrawDuringCall(RecordingHost &host,
                               const std::shared_ptr<Ice::ObjectPrx> &channel) {
  host.Hold();
  const bool held = host.WaitUntilHeld(std::chrono::seconds(60));
  int result = -2;
  std::thread withdrawal([&] {
    result = SrvRemoveTargetAdapter(&host);
    host.MarkWithdrawn();
  });
  const bool gone = PingUntilGone(channel);
  host.Release();
  withdrawal.join();
  return "withdrawn result " + std::to_string(result) + " held " +
         std::to_string(held) + " gone " + std::to_string(gone) + " " +
         host.Report();
}

// The debugger: publishes one CPU, withdraws it on request and reports what
// its host adapter saw.
int ServeUntilWithdrawn(ChildLink &link, int port) {
  RecordingHost host(HostDescription());
  if (SrvAddTargetAdapter(1, &host) != 0) {
    link.Send("failed to publish");
    return 1;
  }
  Ice::CommunicatorHolder ice(Ice::initialize());
  const auto channel = FindChannel(ice, port);
  if (!channel) {
    link.Send("failed to find the channel");
    return 1;
  }
  link.Send("published");
  for (std::string command; link.Receive(command);) {
    if (command == "withdraw") {
      link.Send(WithdrawDuringCall(host, channel));
    } else if (command == "report") {
      link.Send("report " + host.Report());
    } else if (command == "exit") {
      return 0;
    }
  }
  return 0;
}

// Where the withdrawal stands, as the trace tool knows it.
enum Phase { Serving = 0, Withdrawing = 1, Withdrawn = 2 };

// What one worker counts beyond its problems.
struct WorkerResult {
  long callsAfter = 0;
  long iterations = 0;
};

// One trace-tool thread: writes a pattern to its own memory region, reads it
// back, and checks what each call returned against the phase it ran in.
void Work(TargetAdapter *client, int index, KarvelTest::PhasedWorkers &workers,
          WorkerResult &result) {
  const int address = 0x10000 * (index + 1);
  const unsigned short page = static_cast<unsigned short>(index);
  for (long k = 0; k < iterationLimit; ++k) {
    result.iterations = k + 1;
    const int length = 1 + static_cast<int>(k % 40);
    const std::uint32_t words = Karvel::TransferSize(processorType, length) / 4;
    std::vector<int> written(words);
    for (std::uint32_t i = 0; i < words; ++i)
      written[i] =
          (index << 24) ^ static_cast<int>(k << 8) ^ static_cast<int>(i);
    std::vector<int> read(words, -7);

    const int before = workers.Phase();
    const int writeStatus =
        client->MemoryWrite(written.data(), address, length, page);
    const int readStatus =
        client->MemoryRead(read.data(), address, length, page);
    const int after = workers.Phase();

    for (int status : {writeStatus, readStatus})
      if (status != 0 && status != -1)
        workers.Note(index, "unexpected status " + std::to_string(status));
    if (before == Withdrawn) {
      if (writeStatus != -1 || readStatus != -1 || read[0] != 0)
        workers.Note(index, "a call after the withdrawal did not fail cleanly");
      if (++result.callsAfter >= callsAfterWithdrawal)
        return;
      continue;
    }
    if (writeStatus == 0 && readStatus == 0) {
      if (read != written)
        workers.Note(index, "read back other words than written at iteration " +
                                std::to_string(k));
      workers.Progress(index);
    } else if (after == Serving) {
      workers.Note(index, "a call failed before any withdrawal");
    }
  }
  workers.Note(index, "no clean failure seen after the withdrawal");
}

TEST(FaultWithdrawal, NoCallReachesTheHostAfterWithdrawalUnderLoad) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(
      dir.File("trace_client_config.txt"),
      KarvelTest::ConfigBuilder().Factory(port).ServerThreads(8));
  ForkedChild debugger(
      [port](ChildLink &link) { return ServeUntilWithdrawn(link, port); });
  ASSERT_TRUE(debugger.WaitForLine("published"));

  std::vector<TargetAdapter *> clients(clientCount, nullptr);
  for (TargetAdapter *&client : clients) {
    ASSERT_EQ(0, NewTargetAdapter(cpuLabel, &client));
    ASSERT_NE(nullptr, client);
  }

  const int threadCount = clientCount * threadsPerClient;
  std::vector<WorkerResult> results(threadCount);
  KarvelTest::PhasedWorkers workers(threadCount);
  workers.Start([&](int i) {
    Work(clients[i / threadsPerClient], i, workers, results[i]);
  });
  // Withdraw only once every thread is busy with the CPU.
  EXPECT_TRUE(workers.WaitForProgress(successesBeforeWithdrawal,
                                      std::chrono::seconds(60)))
      << "the threads never got going";
  workers.SetPhase(Withdrawing);
  debugger.Send("withdraw");
  std::string withdrawn;
  const bool answered = debugger.WaitForLine("withdrawn", &withdrawn);
  workers.SetPhase(Withdrawn);
  workers.Join();
  ASSERT_TRUE(answered);

  EXPECT_EQ(0, Field(withdrawn, "result")) << withdrawn;
  EXPECT_EQ(1, Field(withdrawn, "held")) << "no call was inside the host";
  EXPECT_EQ(1, Field(withdrawn, "gone")) << "the channel was never withdrawn";
  EXPECT_EQ(0, Field(withdrawn, "inflight"))
      << "SrvRemoveTargetAdapter returned while a call was inside the host: "
      << withdrawn;
  for (int i = 0; i < threadCount; ++i) {
    EXPECT_TRUE(workers.Problems(i).empty())
        << "thread " << i << ": " << workers.FirstProblem(i);
    EXPECT_EQ(callsAfterWithdrawal, results[i].callsAfter) << "thread " << i;
  }

  TargetAdapter *again = reinterpret_cast<TargetAdapter *>(&workers);
  EXPECT_EQ(0, NewTargetAdapter(cpuLabel, &again));
  EXPECT_EQ(nullptr, again) << "a withdrawn CPU is still found";

  debugger.Send("report");
  std::string report;
  ASSERT_TRUE(debugger.WaitForLine("report", &report));
  EXPECT_EQ(0, Field(report, "late"))
      << "calls reached the host after the withdrawal: " << report;
  EXPECT_GT(Field(report, "memory"),
            threadCount * successesBeforeWithdrawal * 2);

  for (TargetAdapter *client : clients)
    FreeTargetAdapter(client);
  debugger.Send("exit");
  EXPECT_EQ(0, debugger.Wait());
}

} // namespace
