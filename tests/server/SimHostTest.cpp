// SPDX-License-Identifier: MIT
// Two processes: karvel-sim publishes its CPUs through the library's server
// exports, exactly as a debugger would, and this process drives them with
// plain Ice proxies speaking encoding 1.0.
#include "RecordingBroker.h"
#include "ScopedThreads.h"
#include "ServerHarness.h"

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace KarvelTest {
namespace {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryLocationPair;
using Orvo::Mek::Wexen::MemoryWordSeq;

std::shared_ptr<Ice::Communicator> ClientCommunicator() {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // Room for a broker call that is held while other calls proceed.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
  init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "4");
  return Ice::initialize(init);
}

// karvel-sim running in a scratch directory of its own, and a client
// communicator in this process.
class SimHost {
public:
  SimHost() : client(ClientCommunicator()) {}

  /// Starts the simulator and waits for its CPUs to be published. Should
  /// another process take the picked port before the simulator binds it, the
  /// simulator reports the failed publish and is started again on a fresh
  /// port.
  bool Start(const std::vector<std::string> &arguments, int brokerPort = 0) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
      port = KarvelTest::PickFreePort();
      // Its server threads must outnumber the host calls a test holds.
      KarvelTest::WriteFile(
          dir.File("trace_client_config.txt"),
          KarvelTest::LoopbackConfig(port, brokerPort) +
              KarvelTest::ConfigBuilder().ServerThreads(4).Text());
      child = std::make_unique<KarvelTest::SimProcess>(dir.Path(), arguments);
      if (child->Ready())
        return true;
      if (!child->WaitForLine("karvel-sim: failed to publish"))
        return false;
    }
    return false;
  }

  std::shared_ptr<FactoryPrx> Factory() {
    return Ice::checkedCast<FactoryPrx>(client->stringToProxy(
        "TargetAdapterFactory:" + KarvelTest::LoopbackEndpoint(port)));
  }

  KarvelTest::ScratchDir dir;
  int port = 0;
  Ice::CommunicatorHolder client;
  std::unique_ptr<KarvelTest::SimProcess> child;
};

struct CpuInfoAnswers {
  int processorId;
  int processorType;
  std::string label;
  int targetType;
  int siliconRevision;
  bool simulator;
};

void ExpectCpuInfo(ChannelPrx &cpu, const CpuInfoAnswers &expected) {
  SCOPED_TRACE(expected.label);
  int value = -7;
  EXPECT_EQ(0, cpu.GetProcessorID(value));
  EXPECT_EQ(expected.processorId, value);
  EXPECT_EQ(0, cpu.GetProcessorType(value));
  EXPECT_EQ(expected.processorType, value);
  std::string label;
  EXPECT_EQ(0, cpu.GetLabel(label));
  EXPECT_EQ(expected.label, label);
  EXPECT_EQ(0, cpu.GetType(value));
  EXPECT_EQ(expected.targetType, value);
  EXPECT_EQ(0, cpu.GetSiliconRevision(value));
  EXPECT_EQ(expected.siliconRevision, value);
  bool simulator = !expected.simulator;
  EXPECT_EQ(expected.simulator ? 1 : 0, cpu.IsSimulator(simulator));
  EXPECT_EQ(expected.simulator, simulator);
}

MemoryWordSeq Read(ChannelPrx &cpu, short page, int address, int length,
                   int &result) {
  MemoryWordSeq data;
  int readLength = -7;
  result =
      cpu.MemoryRead(MemoryLocation{page, address}, length, data, readLength);
  EXPECT_EQ(result == 0 ? length : 0, readLength);
  return data;
}

TEST(ServerSimHost, TwoPublishedCpusAnswerWithTheirHostsValues) {
  SimHost sim;
  ASSERT_TRUE(sim.Start({"--no-events"}));
  auto factory = sim.Factory();
  ASSERT_TRUE(factory);

  auto cpu1 = factory->GetTargetAdapter("CPU_1");
  auto cpu2 = factory->GetTargetAdapter("CPU_2");
  ASSERT_TRUE(cpu1);
  ASSERT_TRUE(cpu2);
  EXPECT_NE(cpu1->ice_getIdentity(), cpu2->ice_getIdentity());
  EXPECT_FALSE(factory->GetTargetAdapter("CPU_3"));
  EXPECT_FALSE(factory->GetTargetAdapter(""));

  ExpectCpuInfo(*cpu1, {0x21C80, 8716, "CPU_1", 8716, 1, true});
  ExpectCpuInfo(*cpu2, {0x21C80, 8716, "CPU_2", 8716, 1, true});

  // Memory: two-byte units, packed little-endian, per page and per CPU.
  int written = -7;
  EXPECT_EQ(0, cpu1->MemoryWrite(MemoryLocation{2, 0x100},
                                 KarvelTest::Words({0x00020001, 0x00000003}), 3,
                                 written));
  EXPECT_EQ(3, written);
  int result = -7;
  EXPECT_EQ((MemoryWordSeq{0x00020001, 0x00000003}),
            Read(*cpu1, 2, 0x100, 3, result));
  EXPECT_EQ(0, result);
  EXPECT_EQ((MemoryWordSeq{0x00030002}), Read(*cpu1, 2, 0x101, 2, result));
  EXPECT_EQ((MemoryWordSeq{0, 0}), Read(*cpu1, 3, 0x100, 3, result));
  EXPECT_EQ((MemoryWordSeq{0, 0}), Read(*cpu2, 2, 0x100, 3, result));
  // The top page travels as -1 and still names one page.
  EXPECT_EQ(0, cpu2->MemoryWrite(MemoryLocation{-1, 0x10},
                                 KarvelTest::Words({0xBEEF}), 1, written));
  EXPECT_EQ((MemoryWordSeq{0xBEEF}), Read(*cpu2, -1, 0x10, 1, result));
  EXPECT_EQ((MemoryWordSeq{0}), Read(*cpu2, 0, 0x10, 1, result));

  // Registers.
  const std::map<std::string, int> ids = {
      {"PC", 0}, {"SP", 1}, {"R0", 2}, {"R15", 17}};
  for (const auto &entry : ids) {
    int id = -7;
    EXPECT_EQ(0, cpu1->GetRegisterId(entry.first, id)) << entry.first;
    EXPECT_EQ(entry.second, id) << entry.first;
  }
  int id = -7;
  EXPECT_EQ(-1, cpu1->GetRegisterId("XYZ", id));
  EXPECT_EQ(0, cpu1->RegisterWrite(2, 0x1234ABCD));
  int value = -7;
  EXPECT_EQ(0, cpu1->RegisterRead(2, value));
  EXPECT_EQ(0x1234ABCD, value);
  EXPECT_EQ(0, cpu2->RegisterRead(2, value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(-1, cpu1->RegisterWrite(18, 1));

  // Run control, memory map and program loading.
  EXPECT_EQ(0, cpu1->TargetPause());
  EXPECT_EQ(0, cpu1->TargetResume());
  EXPECT_EQ(0, cpu2->ModifyMemoryMap(MemoryLocationPair{{0, 0x10}, {0, 0x20}}));
  const std::string program = sim.dir.File("prog.out");
  KarvelTest::WriteFile(program, "12345");
  EXPECT_EQ(0, cpu1->LoadOutFile(program));
  EXPECT_TRUE(sim.child->WaitForLine("karvel-sim: loaded " + program +
                                     " (5 bytes) into CPU_1"));

  EXPECT_EQ(0, sim.child->Stop());
  EXPECT_TRUE(sim.child->WaitForLine("karvel-sim: withdrew CPU_1"));
  EXPECT_TRUE(sim.child->WaitForLine("karvel-sim: withdrew CPU_2"));
  EXPECT_TRUE(sim.child->WaitForLine("karvel-sim: stopped"));
}

TEST(ServerSimHost, CpusDescribedOnTheCommandLineAnswerAsDescribed) {
  SimHost sim;
  ASSERT_TRUE(sim.Start({"--no-events", "--cpu",
                         "label=DSP,id=7,procid=0x400,proctype=9716,type=9716,"
                         "rev=4,sim=0",
                         "--cpu", "label=BARE,id=3,nocpuinfo=1"}));
  auto factory = sim.Factory();
  ASSERT_TRUE(factory);

  auto dsp = factory->GetTargetAdapter("DSP");
  ASSERT_TRUE(dsp);
  ExpectCpuInfo(*dsp, {0x400, 9716, "DSP", 9716, 4, false});
  // Family 97: four bytes per unit, one word each.
  int written = -7;
  EXPECT_EQ(0, dsp->MemoryWrite(MemoryLocation{0, 0x40},
                                KarvelTest::Words({7, 8, 9}), 3, written));
  int result = -7;
  EXPECT_EQ((MemoryWordSeq{7, 8, 9}), Read(*dsp, 0, 0x40, 3, result));

  // Without a CpuInfo the CPU reads as the empty label and refuses the
  // operations that need one; the others reach the host.
  auto bare = factory->GetTargetAdapter("");
  ASSERT_TRUE(bare);
  EXPECT_NE(dsp->ice_getIdentity(), bare->ice_getIdentity());
  std::string label = "stale";
  EXPECT_EQ(-1, bare->GetLabel(label));
  EXPECT_EQ("", label);
  int value = -7;
  EXPECT_EQ(-1, bare->GetProcessorType(value));
  EXPECT_EQ(-1, bare->MemoryWrite(MemoryLocation{0, 0}, KarvelTest::Words({1}),
                                  1, written));
  EXPECT_TRUE(Read(*bare, 0, 0, 1, result).empty());
  EXPECT_EQ(-1, result);
  EXPECT_EQ(0, bare->GetType(value));
  EXPECT_EQ(8716, value);
  EXPECT_EQ(0, bare->RegisterWrite(3, 5));
  EXPECT_EQ(0, bare->RegisterRead(3, value));
  EXPECT_EQ(5, value);
}

// What the trace tool's broker is here for: holding one CPU's run event. The
// simulator raises it synchronously from inside TargetResume, so while it is
// held that host call is known to be in progress.
struct RunEventHold {
  Event held;
  Event release;
  Event disconnected;
};

// Shares the hold with the broker, which Ice may still dispatch to after the
// test's own references are gone.
KarvelTest::RecordingBroker::Hook
HoldingRunEvent(const std::shared_ptr<RunEventHold> &hold) {
  return [hold](const std::string &operation, const std::string &target) {
    if (target != "CPU_1")
      return;
    if (operation == "OnTargetPreRun") {
      hold->held.Set();
      hold->release.Wait();
    }
    if (operation == "OnDisconnect")
      hold->disconnected.Set();
  };
}

// A broker that never answers the synchronous event a TargetResume raised:
// the simulator's withdrawal at SIGTERM ends that event, so the call returns
// with the host's answer and the simulator stops without the broker.
TEST(ServerSimHost, WithdrawalAtStopEndsAnEventTheBrokerHolds) {
  SimHost sim;
  // The broker listens on a port the system gives it, before the simulator
  // looks it up.
  auto hold = std::make_shared<RunEventHold>();
  auto broker = std::make_shared<KarvelTest::RecordingBroker>(
      false, nullptr, HoldingRunEvent(hold));
  auto brokerAdapter = sim.client->createObjectAdapterWithEndpoints(
      "Broker", "tcp -h 127.0.0.1 -p 0");
  brokerAdapter->add(broker, Ice::stringToIdentity("TargetEventBroker"));
  brokerAdapter->activate();
  const auto brokerEndpoint = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(
      brokerAdapter->getEndpoints().at(0)->getInfo());
  ASSERT_TRUE(brokerEndpoint);
  ASSERT_TRUE(sim.Start({}, brokerEndpoint->port));
  ASSERT_TRUE(sim.child->WaitForLine("karvel-sim: events for CPU_1"));
  auto factory = sim.Factory();
  ASSERT_TRUE(factory);
  auto cpu1 = factory->GetTargetAdapter("CPU_1");
  auto cpu2 = factory->GetTargetAdapter("CPU_2");
  ASSERT_TRUE(cpu1);
  ASSERT_TRUE(cpu2);

  std::atomic<int> resumeResult{-7};
  ScopedThreads threads([&] { hold->release.Set(); });
  const std::size_t resume = threads.Start([&] {
    try {
      resumeResult = cpu1->TargetResume();
    } catch (const Ice::Exception &) {
      resumeResult = -8;
    }
  });
  ASSERT_TRUE(hold->held.Wait());

  sim.child->Signal(SIGTERM);
  ASSERT_TRUE(hold->disconnected.Wait());
  // Ended by the withdrawal, not by the broker: it still holds the event.
  threads.Join(resume);
  EXPECT_EQ(0, resumeResult);
  EXPECT_FALSE(hold->release.IsSet());
  // The event ends before the channel is retired, so the withdrawal is
  // checked once it has returned; the simulator may be gone by then.
  ASSERT_TRUE(sim.child->WaitForLine("karvel-sim: withdrew CPU_1"));
  int value = -7;
  EXPECT_THROW(cpu1->GetType(value), Ice::LocalException);
  EXPECT_TRUE(sim.child->WaitForLine("karvel-sim: stopped"));
  EXPECT_EQ(0, sim.child->Wait());
}

} // namespace
} // namespace KarvelTest
