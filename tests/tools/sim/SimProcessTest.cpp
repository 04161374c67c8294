// SPDX-License-Identifier: MIT
// karvel-sim as a real process: its command line, its exit codes, and the
// CPUs it serves, reached through plain Ice proxies as any remote peer would.
#include "RecordingBroker.h"
#include "TestSupport.h"

#include "TargetAdapterICE.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ScratchDir;
using KarvelTest::SimProcess;
using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

// A safety net against a hung peer, never a timing assertion.
constexpr std::chrono::seconds hangLimit(60);

// Matches whole lines only and makes a single pass over what Lines() holds. The tests therefore
// call it after waiting for a later line or for the process to end, so that the wanted line must
// already have come in.
bool Printed(const ChildProcess &child, const std::string &line) {
  const auto &lines = child.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A line that starts with `start` was printed.
bool PrintedStart(const ChildProcess &child, const std::string &start) {
  // Searching backwards from position 0 can match only at the very start of a line, so this is a
  // prefix test that never finds the text further along.
  for (const std::string &line : child.Lines())
    if (line.rfind(start, 0) == 0)
      return true;
  return false;
}

// An Ice peer of our own, speaking the wire's encoding 1.0.
class IcePeer {
public:
  IcePeer() : communicator(MakeInitData()) {}

  // Gives null when the object behind the port is not a factory. checkedCast asks the remote side
  // for its type, so a port where nobody listens throws an Ice exception here instead; call it
  // only after the simulator has printed that it is ready.
  std::shared_ptr<TargetAdapterICEPrx> Cpu(int factoryPort,
                                           const std::string &label) {
    auto factory = Ice::checkedCast<TargetAdapterICEFactoryPrx>(
        communicator->stringToProxy("TargetAdapterFactory:" +
                                    KarvelTest::LoopbackEndpoint(factoryPort)));
    if (!factory)
      return nullptr;
    return factory->GetTargetAdapter(label);
  }

  const std::shared_ptr<Ice::Communicator> &Communicator() const {
    return communicator.communicator();
  }

private:
  // Static because it runs in the constructor's initializer list, before any member of the object
  // exists.
  static Ice::InitializationData MakeInitData() {
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    // Has to be set before the communicator is created, since that is when it takes the default
    // encoding for the proxies it makes from strings.
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    return init;
  }

  Ice::CommunicatorHolder communicator;
};

TEST(ToolsSimProcess, BadCommandLinesExitWith2) {
  // Each row breaks one rule: an option without its value, a description without a label, an
  // unknown key, an id that is not a number, a sim value of 2, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"--cpu"},
      {"--cpu", "id=3"},
      {"--cpu", "label=A,colour=red"},
      {"--cpu", "label=A,id=0xZZ"},
      {"--cpu", "label=A,sim=2"},
      {"--frobnicate"},
  };
  ScratchDir dir;
  for (const auto &arguments : cases) {
    SCOPED_TRACE(arguments.back());
    SimProcess sim(dir.Path(), arguments);
    EXPECT_EQ(2, sim.Wait());
    // This text is what the published lines of all CPUs begin with, whatever the label. Finding
    // none shows that the arguments are checked before any CPU is served.
    EXPECT_FALSE(sim.WaitForLine("karvel-sim: published"));
  }
}

TEST(ToolsSimProcess, HelpExplainsEveryOptionAndExits0) {
  ScratchDir dir;
  SimProcess sim(dir.Path(), {"--help"});
  EXPECT_EQ(0, sim.Wait());
  // The process has already ended, so these waits only look through its finished output. The
  // streamed word names the missing option when one fails.
  for (const char *word :
       {"--cpu", "--no-events", "--help", "label=", "procid=", "proctype=",
        "type=", "rev=", "sim=", "nocpuinfo=", "hang="})
    EXPECT_TRUE(sim.WaitForLine(word)) << word;
}

TEST(ToolsSimProcess, PublishingFailsCleanlyWithoutConfiguration) {
  ScratchDir dir;
  // The scratch directory is empty, so there is no trace_client_config.txt to tell the factory
  // where to listen. The first default CPU already fails, and the exit code 3 sets this apart from
  // the 2 of a bad command line.
  SimProcess sim(dir.Path());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: failed to publish CPU_1"));
  EXPECT_EQ(3, sim.Wait());
  EXPECT_FALSE(sim.WaitForLine("karvel-sim: ready"));
}

TEST(ToolsSimProcess, ServesMemoryAndRegistersOfEachCpu) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  // Must be written before the process starts: as the test above shows, publishing fails at once
  // without it.
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port));
  SimProcess sim(dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  // Without any --cpu option the simulator serves two CPUs, CPU_1 and CPU_2, with the ids 1 and 2.
  EXPECT_TRUE(Printed(sim, "karvel-sim: published CPU_1 cpu id 1"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: published CPU_2 cpu id 2"));
  // The configuration was built from a factory port alone, so it names no broker. Missing events
  // are reported but do not keep the simulator from getting ready. Only the start is compared, as
  // the rest of the line is not fixed.
  EXPECT_TRUE(PrintedStart(sim, "karvel-sim: no event broker for CPU_1 (no "
                                "TargetEventBroker.Proxy in "));
  EXPECT_TRUE(PrintedStart(sim, "karvel-sim: no event broker for CPU_2"));

  IcePeer peer;
  // Asked for in the reverse of the publishing order, so that the label and not the position has
  // to select the CPU.
  auto cpu2 = peer.Cpu(port, "CPU_2");
  auto cpu1 = peer.Cpu(port, "CPU_1");
  ASSERT_TRUE(cpu2);
  ASSERT_TRUE(cpu1);
  std::string label;
  EXPECT_EQ(0, cpu2->GetLabel(label));
  EXPECT_EQ("CPU_2", label);

  // Type 8716: two units per word.
  const MemoryLocation location{3, 0x40};
  // Lengths and the written count are in units, not words: the three units 0x1111, 0x2222 and
  // 0x3333 travel in two words, and the call reports 3.
  int written = 0;
  EXPECT_EQ(0,
            cpu2->MemoryWrite(location, KarvelTest::Words({0x22221111, 0x3333}),
                              3, written));
  EXPECT_EQ(3, written);
  MemoryWordSeq data;
  int readLength = 0;
  EXPECT_EQ(0, cpu2->MemoryRead(location, 3, data, readLength));
  EXPECT_EQ((MemoryWordSeq{0x22221111, 0x3333}), data);
  EXPECT_EQ(3, readLength);
  // The same location in the other CPU still reads zero, so the CPUs do not share memory.
  EXPECT_EQ(0, cpu1->MemoryRead(location, 3, data, readLength));
  EXPECT_EQ((MemoryWordSeq{0, 0}), data);

  // PC and SP take the ids 0 and 1 and R0 follows at 2, so R3 is 2 + 3 = 5.
  int r3 = -1;
  EXPECT_EQ(0, cpu2->GetRegisterId("R3", r3));
  EXPECT_EQ(5, r3);
  EXPECT_EQ(0, cpu2->RegisterWrite(r3, 0x1234));
  int value = 0;
  EXPECT_EQ(0, cpu2->RegisterRead(r3, value));
  EXPECT_EQ(0x1234, value);
  EXPECT_EQ(0, cpu1->RegisterRead(r3, value));
  EXPECT_EQ(0, value);
  // R15 has id 17, which makes 18 the first id past the last register.
  EXPECT_EQ(-1, cpu2->RegisterRead(18, value));

  EXPECT_EQ(0, sim.Stop());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: stopped"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: withdrew CPU_1"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: withdrew CPU_2"));
}

TEST(ToolsSimProcess, CpuDescriptionShapesWhatPeersSee) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port));
  // Every number differs from the others, and proctype differs from type, so a getter that
  // returned the wrong field would fail below.
  SimProcess sim(dir.Path(), {"--no-events", "--cpu",
                              "label=DSP,id=5,procid=0x12345678,"
                              "proctype=9301,type=1234,rev=3,sim=0"});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: published DSP cpu id 5"));
  // An exact count also proves that --no-events drops the lines about a missing broker, which the
  // default run prints for each CPU.
  EXPECT_EQ(2u, sim.Lines().size()); // published, ready: no event lines

  IcePeer peer;
  auto cpu = peer.Cpu(port, "DSP");
  ASSERT_TRUE(cpu);
  int number = 0;
  EXPECT_EQ(0, cpu->GetProcessorID(number));
  EXPECT_EQ(0x12345678, number);
  EXPECT_EQ(0, cpu->GetProcessorType(number));
  EXPECT_EQ(9301, number);
  EXPECT_EQ(0, cpu->GetType(number));
  EXPECT_EQ(1234, number);
  EXPECT_EQ(0, cpu->GetSiliconRevision(number));
  EXPECT_EQ(3, number);
  // Starts as the opposite of the expected answer, so a call that left it unset would be noticed.
  bool simulator = true;
  EXPECT_EQ(0, cpu->IsSimulator(simulator));
  EXPECT_FALSE(simulator);

  EXPECT_EQ(0, sim.Stop());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: stopped"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: withdrew DSP"));
}

TEST(ToolsSimProcess, RaisesTargetEventsThroughTheBroker) {
  ScratchDir dir;
  const int factoryPort = KarvelTest::PickFreePort();
  const int brokerPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(factoryPort, brokerPort));
  const std::string program = dir.File("program.out");
  KarvelTest::WriteFile(program, std::string(300, 'p'));

  // The broker has to be up before the simulator starts in order to receive the connect events as
  // they happen. Declaring the peer before the simulator also makes it the last of the two to be
  // destroyed, so the broker outlives the process that talks to it.
  IcePeer peer;
  auto broker = std::make_shared<KarvelTest::RecordingBroker>();
  auto adapter = peer.Communicator()->createObjectAdapterWithEndpoints(
      "Broker", KarvelTest::LoopbackEndpoint(brokerPort));
  // The adapter holds requests back until it is activated, so the servant is in place before the
  // first event can be dispatched.
  adapter->add(broker, Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();

  SimProcess sim(dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: events for CPU_1"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: events for CPU_2"));
  // The whole list is compared, which fixes the order too: both events of CPU_1 come before the
  // first one of CPU_2.
  EXPECT_EQ(
      (std::vector<std::string>{"OnPreConnect [CPU_1]", "OnConnect [CPU_1]",
                                "OnPreConnect [CPU_2]", "OnConnect [CPU_2]"}),
      broker->WaitForCount(4));

  auto cpu = peer.Cpu(factoryPort, "CPU_2");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(0, cpu->TargetPause());
  // From here on the expected counts run on from the four connect events: the halt is the fifth.
  EXPECT_EQ("OnTargetHalt [CPU_2]", broker->WaitForCount(5).back());
  // The run events are synchronous: they have arrived when Resume returns.
  EXPECT_EQ(0, cpu->TargetResume());
  std::vector<std::string> events = broker->Lines();
  // Fatal on purpose, because the next two lines index into the list. Four connects, one halt and
  // two run events make 7, so the run events sit at indexes 5 and 6.
  ASSERT_EQ(7u, events.size());
  EXPECT_EQ("OnTargetPreRun [CPU_2]", events[5]);
  EXPECT_EQ("OnTargetRun [CPU_2]", events[6]);

  EXPECT_EQ(0, cpu->RegisterWrite(1, 10)); // SP: no event
  // The PC write must give the eighth event. Had the SP write before it raised one, that would
  // have taken the eighth place instead.
  EXPECT_EQ(0, cpu->RegisterWrite(0, 0x400));
  EXPECT_EQ("OnChangedPC [CPU_2]", broker->WaitForCount(8).back());

  // An unreadable file raises nothing, so the next event is the download.
  EXPECT_EQ(0, cpu->LoadOutFile(dir.File("missing.out")));
  // Both loads return 0, so the return value does not tell whether the file could be read. Only
  // the event and the printed line do.
  EXPECT_EQ(0, cpu->LoadOutFile(program));
  EXPECT_EQ("OnFileDownloadComplete [CPU_2] [" + program + "]",
            broker->WaitForCount(9).back());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: loaded " + program +
                              " (300 bytes) into CPU_2"));
  EXPECT_TRUE(
      Printed(sim, "karvel-sim: cannot read " + dir.File("missing.out")));

  EXPECT_EQ(0, sim.Stop());
  // Nine events came before the stop and each CPU adds two, hence 13. Skipping the first 9 leaves
  // the disconnects, which follow the same CPU order as the connects.
  events = broker->WaitForCount(13);
  EXPECT_EQ((std::vector<std::string>{
                "OnPreDisconnect [CPU_1]", "OnDisconnect [CPU_1]",
                "OnPreDisconnect [CPU_2]", "OnDisconnect [CPU_2]"}),
            std::vector<std::string>(events.begin() + 9, events.end()));
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: stopped"));
}

TEST(ToolsSimProcess, HangingPauseNeverAnswers) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  // A second dispatch thread keeps the other CPU answering meanwhile; the
  // stuck CPU's own channel stays locked by the pause.
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Set("Ice.ThreadPool.Server.Size", "2")
                            .Text());
  SimProcess sim(dir.Path(), {"--no-events", "--cpu", "label=STUCK,hang=1",
                              "--cpu", "label=FREE"});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));

  IcePeer peer;
  auto stuck = peer.Cpu(port, "STUCK");
  auto free = peer.Cpu(port, "FREE");
  ASSERT_TRUE(stuck);
  ASSERT_TRUE(free);
  // Sent asynchronously, since a plain call would block the test for as long as the pause hangs.
  auto pause = stuck->TargetPauseAsync();
  std::string label;
  EXPECT_EQ(0, free->GetLabel(label));
  EXPECT_EQ("FREE", label);
  EXPECT_EQ(0, free->TargetPause());
  EXPECT_EQ(0, free->TargetResume());
  // A wait of zero only polls. Three calls to FREE have completed since the pause was sent, and it
  // must still be open.
  EXPECT_NE(std::future_status::ready, pause.wait_for(std::chrono::seconds(0)));

  // SIGKILL cannot be caught, so the process ends without trying to withdraw the stuck CPU. Wait()
  // reports death by a signal as 128 plus its number, here 128 + 9 = 137.
  sim.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, sim.Wait());
  // The connection died with the process, so the open call ends in a local Ice exception instead
  // of a result.
  EXPECT_THROW(pause.get(), Ice::LocalException);
}

// karvel-sim serving STUCK (whose pause never returns) and FREE, with a
// pause in STUCK under way.
class ToolsSimStuck : public ::testing::Test {
protected:
  // A failed ASSERT in here keeps the test body from running, so the body may rely on a live
  // simulator and a valid pause.
  void SetUp() override {
    const int port = KarvelTest::PickFreePort();
    // Two server threads are needed: the hanging pause keeps one for good, and the other has to
    // answer FREE.
    KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                          KarvelTest::ConfigBuilder()
                              .Factory(port)
                              .Set("Ice.ThreadPool.Server.Size", "2")
                              .Text());
    sim = std::make_unique<SimProcess>(
        dir.Path(),
        // Withdrawals go in order: FREE first, then STUCK, whose pause
        // holds it.
        std::vector<std::string>{"--no-events", "--cpu", "label=FREE", "--cpu",
                                 "label=STUCK,hang=1"});
    ASSERT_TRUE(sim->WaitForLine("karvel-sim: ready"));
    auto stuck = peer.Cpu(port, "STUCK");
    auto free = peer.Cpu(port, "FREE");
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(free);
    pause = stuck->TargetPauseAsync();
    // Requests on one connection are taken in order: once FREE answers,
    // the pause is being dispatched.
    ASSERT_EQ(0, free->TargetPause());
  }

  ScratchDir dir;
  IcePeer peer;
  // Held by pointer because the process may start only once SetUp has written its configuration.
  // Members are destroyed in reverse order, so it goes before the peer and the directory it runs
  // in.
  std::unique_ptr<SimProcess> sim;
  std::future<int> pause;
};

TEST_F(ToolsSimStuck, ASecondSignalStopsAtOnce) {
  sim->Signal(SIGTERM);
  // Waiting here keeps the two signals apart. A second SIGTERM sent while the first is still
  // pending would merge with it and count as one. The line also shows that the orderly stop is
  // under way and that STUCK is next.
  ASSERT_TRUE(sim->WaitForLine("karvel-sim: withdrew FREE"));
  sim->Signal(SIGTERM);
  // Stopping early on request is still a normal end, so the exit code stays 0.
  EXPECT_EQ(0, sim->WaitForEnd(hangLimit));
  EXPECT_TRUE(Printed(*sim, "karvel-sim: stopped at a second signal, "
                            "withdrawing nothing more"));
  EXPECT_THROW(pause.get(), Ice::LocalException);
}

TEST(ToolsSimProcess, StopsWithinABoundWhileAHostCallHangs) {
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Set("Ice.ThreadPool.Server.Size", "2")
                            .Text());
  // Withdrawals go in order: FREE first, then STUCK, whose pause holds it
  // and LATER behind it.
  SimProcess sim(dir.Path(), {"--no-events", "--cpu", "label=FREE", "--cpu",
                              "label=STUCK,hang=1", "--cpu", "label=LATER"});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));

  IcePeer peer;
  auto stuck = peer.Cpu(port, "STUCK");
  auto free = peer.Cpu(port, "FREE");
  ASSERT_TRUE(stuck);
  ASSERT_TRUE(free);
  auto pause = stuck->TargetPauseAsync();
  // Requests on one connection are taken in order: once FREE answers, the
  // pause is being dispatched.
  EXPECT_EQ(0, free->TargetPause());

  // Only one signal is sent, so the simulator has to give up on the stuck call by itself.
  sim.Signal(SIGTERM);
  EXPECT_EQ(0, sim.WaitForEnd(hangLimit));
  // The three CPUs show the three outcomes: FREE is withdrawn, STUCK is held by its own unfinished
  // call, and LATER stays although nothing is wrong with it, because withdrawals do not overtake
  // each other.
  EXPECT_TRUE(Printed(sim, "karvel-sim: withdrew FREE"));
  EXPECT_TRUE(PrintedStart(sim, "karvel-sim: left STUCK published: a host "
                                "call into it has not returned"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: left LATER published: its withdrawal "
                           "waits behind STUCK"));
  EXPECT_TRUE(Printed(sim, "karvel-sim: stopped"));
  EXPECT_THROW(pause.get(), Ice::LocalException);
}

TEST(ToolsSimProcess, ABrokerThatStartsLaterGetsTheEvents) {
  ScratchDir dir;
  const int factoryPort = KarvelTest::PickFreePort();
  const int brokerPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(factoryPort, brokerPort));
  // Started before anything listens on the broker port. The simulator must become ready all the
  // same and say where it looked.
  SimProcess sim(dir.Path(), {"--cpu", "label=CPU_1"});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  EXPECT_TRUE(PrintedStart(sim, "karvel-sim: no event broker for CPU_1 at " +
                                    KarvelTest::LoopbackEndpoint(brokerPort) +
                                    " (start karvel-events there"));

  IcePeer peer;
  auto broker = std::make_shared<KarvelTest::RecordingBroker>();
  auto adapter = peer.Communicator()->createObjectAdapterWithEndpoints(
      "Broker", KarvelTest::LoopbackEndpoint(brokerPort));
  adapter->add(broker, Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();
  // This line can appear only now that the broker is up, and the running simulator finds it
  // without a restart.
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: events for CPU_1"));
  // The connect events were not lost while the broker was away: they arrive first, and the halt
  // below is the third event.
  EXPECT_EQ(
      (std::vector<std::string>{"OnPreConnect [CPU_1]", "OnConnect [CPU_1]"}),
      broker->WaitForCount(2));
  auto cpu = peer.Cpu(factoryPort, "CPU_1");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(0, cpu->TargetPause());
  EXPECT_EQ("OnTargetHalt [CPU_1]", broker->WaitForCount(3).back());
  // Stopped explicitly while the broker is still serving, because the peer is declared after the
  // simulator and would be destroyed before it.
  EXPECT_EQ(0, sim.Stop());
}

TEST(ToolsSimProcess, ConnectAndConfigChooseWhereTheFactoryListens) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const int filePort = KarvelTest::PickFreePort();
  const int port = KarvelTest::PickFreePort();
  // Kept outside the simulator's own directory, which has no configuration at all, so the file can
  // only be found through --config.
  KarvelTest::WriteFile(elsewhere.File("debugger.txt"),
                        KarvelTest::LoopbackConfig(filePort));
  SimProcess sim(dir.Path(),
                 {"--no-events", "--config", elsewhere.File("debugger.txt"),
                  "--connect", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  IcePeer peer;
  // The file and --connect name different ports. The factory answers on the one from --connect,
  // and the check below shows that the file's port was not opened as well.
  EXPECT_TRUE(peer.Cpu(port, "CPU_1"));
  EXPECT_FALSE(KarvelTest::IsListening(filePort));
  EXPECT_EQ(0, sim.Stop());
  // The library's log follows the directory the simulator runs in.
  EXPECT_TRUE(KarvelTest::FileExists(dir.File("Logs")));
}

} // namespace
