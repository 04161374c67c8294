// SPDX-License-Identifier: MIT
// A debugger's own lifetime choices, each in a debugger process of its own:
// withdrawing its CPUs at exit (from an atexit handler or a global object's
// destructor), withdrawing a CPU from inside one of that CPU's calls, and
// publishing one adapter twice before withdrawing and deleting it.
#include "BackgroundCall.h"
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr const char *teardownFile = "teardown.txt";
constexpr int ownStatus = 7;

RecordingHost::Description Labelled(const std::string &label) {
  RecordingHost::Description description;
  description.label = label;
  return description;
}

// Every export, as a debugger calls them once the library's state may be
// gone, written to a file in the current directory: "remove R add A new N
// adapter null|set handler kept|changed".
void CallEveryExportAndRecord(TargetAdapter *host) {
  const int removed = SrvRemoveTargetAdapter(host);
  const int added = SrvAddTargetAdapter(2, host);
  TargetAdapter *adapter = host;
  const int created = NewTargetAdapter("CPU_T", &adapter);
  auto *const preset = reinterpret_cast<TargetAdapterEvent *>(host);
  TargetAdapterEvent *handler = preset;
  const int handed = SrvGetRemoteEventHandler(host, &handler);
  std::ofstream out(teardownFile);
  out << "remove " << removed << " add " << added << " new " << created
      << " adapter " << (adapter ? "set" : "null") << " handed " << handed
      << " handler " << (handler == preset ? "kept" : "changed") << "\n";
}

const std::string failedExports =
    "remove -1 add -1 new 0 adapter null handed 0 handler kept";

// The debugger's CPU list as a global object: made before main, so destroyed
// after everything the library made at its first export.
struct CpuList {
  TargetAdapter *host = nullptr;
  ~CpuList() {
    if (host)
      CallEveryExportAndRecord(host);
  }
} cpuList;

TargetAdapter *atexitHost = nullptr;

void WithdrawAtExit() { CallEveryExportAndRecord(atexitHost); }

class FaultHostLifetime : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Enter();
    KarvelTest::WriteFile(
        dir.File("trace_client_config.txt"),
        KarvelTest::ConfigBuilder().Factory(port).ServerThreads(8));
  }

  // Publishes, lets the test reach the CPU once, then exits with its own
  // status.
  static int PublishAndExit(ChildLink &link, TargetAdapter &host) {
    if (SrvAddTargetAdapter(1, &host) != 0)
      return 1;
    link.Send("published");
    std::string command;
    link.Receive(command);
    std::exit(ownStatus);
  }

  void ExpectCleanExitAfterTheTeardown(ForkedChild &debugger) {
    ASSERT_TRUE(debugger.WaitForLine("published"));
    TargetAdapter *client = nullptr;
    ASSERT_EQ(0, NewTargetAdapter("CPU_T", &client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(0, client->TargetPause());
    debugger.Send("exit");
    EXPECT_EQ(ownStatus, debugger.WaitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(failedExports + "\n",
              KarvelTest::ReadFile(dir.File(teardownFile)));
    FreeTargetAdapter(client);
  }

  KarvelTest::ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
};

TEST_F(FaultHostLifetime, WithdrawalFromAnAtexitHandlerFailsCleanly) {
  ForkedChild debugger([](ChildLink &link) {
    static RecordingHost host(Labelled("CPU_T"));
    atexitHost = &host;
    // Registered before the first export: it runs after the library's
    // teardown.
    std::atexit(WithdrawAtExit);
    return PublishAndExit(link, host);
  });
  ExpectCleanExitAfterTheTeardown(debugger);
}

TEST_F(FaultHostLifetime, WithdrawalFromAGlobalDestructorFailsCleanly) {
  ForkedChild debugger([](ChildLink &link) {
    static RecordingHost host(Labelled("CPU_T"));
    cpuList.host = &host;
    return PublishAndExit(link, host);
  });
  ExpectCleanExitAfterTheTeardown(debugger);
}

// A CPU whose TargetPause finds its target gone and withdraws itself from
// inside the call, then reports what it saw.
class SelfWithdrawingHost : public RecordingHost {
public:
  SelfWithdrawingHost(Description description, ChildLink &link)
      : RecordingHost(std::move(description)), link(link) {}
  ~SelfWithdrawingHost() override {
    // The call that withdrew the adapter still runs in it until it returns.
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return pausesInside == 0; });
  }
  int TargetPause() override {
    {
      std::lock_guard<std::mutex> guard(mutex);
      ++pausesInside;
    }
    link.Send("withdrawing");
    const int result = SrvRemoveTargetAdapter(this);
    MarkWithdrawn();
    link.Send("withdrew " + std::to_string(result) + " inflight " +
              std::to_string(InFlightAtWithdrawal()));
    std::lock_guard<std::mutex> guard(mutex);
    --pausesInside;
    changed.notify_all();
    return 21;
  }

private:
  ChildLink &link;
  std::mutex mutex;
  std::condition_variable changed;
  int pausesInside = 0;
};

// CPU_1 withdraws itself from inside a call; CPU_2 of the same debugger
// stays. With `underTwoIds`, CPU_1 is published under cpu id 5 first and,
// once the test says "next", under cpu id 1 too; its memory calls are then
// held inside the host until the test sends "release".
int SelfWithdrawingDebugger(ChildLink &link, bool underTwoIds) {
  SelfWithdrawingHost first(Labelled("CPU_1"), link);
  RecordingHost second(Labelled("CPU_2"));
  std::string command;
  if (underTwoIds) {
    first.Hold();
    if (SrvAddTargetAdapter(5, &first) != 0)
      return 1;
    link.Send("published 5");
    link.Receive(command);
  }
  if (SrvAddTargetAdapter(1, &first) != 0 ||
      SrvAddTargetAdapter(2, &second) != 0)
    return 1;
  link.Send("published");
  while (link.Receive(command) && command != "exit") {
    if (command == "await-held")
      link.Send(first.WaitUntilHeld(std::chrono::seconds(30)) ? "held"
                                                              : "not-held");
    if (command == "release") {
      // Said first: a call that waits for the held one may follow at once.
      link.Send("released");
      first.Release();
    }
  }
  link.Send("late " + std::to_string(first.LateCalls()));
  // A host withdraws what it published before it destroys it.
  SrvRemoveTargetAdapter(&second);
  return 0;
}

TEST_F(FaultHostLifetime, SelfWithdrawalWithOneDispatchThreadReturns) {
  // Ice's default: one server dispatch thread for every CPU of the debugger.
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port));
  auto debugger = std::make_unique<ForkedChild>(
      [](ChildLink &link) { return SelfWithdrawingDebugger(link, false); });
  ASSERT_TRUE(debugger->WaitForLine("published"));
  TargetAdapter *cpu1 = nullptr;
  TargetAdapter *cpu2 = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &cpu1));
  ASSERT_EQ(0, NewTargetAdapter("CPU_2", &cpu2));
  ASSERT_TRUE(cpu1 && cpu2);

  KarvelTest::BackgroundCall pause([cpu1] { return cpu1->TargetPause(); });
  std::string line;
  EXPECT_TRUE(
      debugger->WaitForLine("withdrew", &line, std::chrono::seconds(30)))
      << "the withdrawal waited for the call it runs inside";
  if (!pause.Returned()) {
    // Stuck: killing the debugger ends the call.
    debugger.reset();
    FAIL() << "the self-withdrawing call did not return";
  }
  EXPECT_EQ("withdrew 0 inflight 0", line);
  EXPECT_EQ(21, pause.Result());
  // The other CPU answers at once on the same dispatch thread.
  EXPECT_EQ(0, cpu2->TargetPause());
  EXPECT_EQ(-1, cpu1->TargetResume());

  debugger->Send("exit");
  EXPECT_TRUE(debugger->WaitForLine("late", &line));
  EXPECT_EQ("late 0", line);
  EXPECT_EQ(0, debugger->WaitForEnd(std::chrono::seconds(60)));
  FreeTargetAdapter(cpu1);
  FreeTargetAdapter(cpu2);
}

// CPU_1 is published under cpu ids 5 and 1. While a read through the first
// channel is held inside the host, a pause through the second waits: calls
// into one host never overlap, whatever channel they come through. Once the
// read leaves, the pause withdraws the CPU from inside the host, and both
// channels answer -1 from then on.
TEST_F(FaultHostLifetime, SelfWithdrawalThroughASecondChannelWaitsItsTurn) {
  auto debugger = std::make_unique<ForkedChild>(
      [](ChildLink &link) { return SelfWithdrawingDebugger(link, true); });
  ASSERT_TRUE(debugger->WaitForLine("published 5"));
  TargetAdapter *underFive = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &underFive));
  debugger->Send("next");
  ASSERT_TRUE(debugger->WaitForLine("published"));
  TargetAdapter *underOne = nullptr;
  TargetAdapter *cpu2 = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &underOne));
  ASSERT_EQ(0, NewTargetAdapter("CPU_2", &cpu2));
  ASSERT_TRUE(underFive && underOne && cpu2);

  // Its type is known first: the read's own type query may come after the
  // retirement has begun, and is refused then.
  underFive->GetType();
  KarvelTest::BackgroundCall read([underFive] {
    int words[1] = {};
    return underFive->MemoryRead(words, 0, 1, 0);
  });
  debugger->Send("await-held");
  ASSERT_TRUE(debugger->WaitForLine("held"));
  KarvelTest::BackgroundCall pause(
      [underOne] { return underOne->TargetPause(); });
  // CPU_2 answers while CPU_1's host is busy.
  EXPECT_EQ(0, cpu2->TargetPause());
  debugger->Send("release");

  // Lines are read in order: a pause that reached the host beside the held
  // read would have said "withdrawing" before "released".
  std::string line;
  ASSERT_TRUE(debugger->WaitForLine("released"));
  EXPECT_TRUE(debugger->WaitForLine("withdrawing"));
  EXPECT_TRUE(debugger->WaitForLine("withdrew", &line));
  ASSERT_TRUE(read.Returned());
  ASSERT_TRUE(pause.Returned());
  EXPECT_EQ("withdrew 0 inflight 0", line);
  EXPECT_EQ(0, read.Result());
  EXPECT_EQ(21, pause.Result());
  EXPECT_EQ(-1, underFive->TargetResume());
  EXPECT_EQ(-1, underOne->TargetResume());
  EXPECT_EQ(0, cpu2->TargetResume());

  debugger->Send("exit");
  EXPECT_TRUE(debugger->WaitForLine("late", &line));
  EXPECT_EQ("late 0", line);
  EXPECT_EQ(0, debugger->WaitForEnd(std::chrono::seconds(60)));
  for (TargetAdapter *client : {underFive, underOne, cpu2})
    FreeTargetAdapter(client);
}

// A CPU whose TargetResume raises a synchronous event, which waits for the
// broker's answer.
class RaisingHost : public RecordingHost {
public:
  RaisingHost(Description description, ChildLink &link)
      : RecordingHost(std::move(description)), link(link) {}
  int TargetResume() override {
    link.Send("raising");
    receiver.load()->OnTargetStateChange(Karvel::Run);
    return 0;
  }
  std::atomic<TargetAdapterEvent *> receiver{nullptr};

private:
  ChildLink &link;
};

// The broker is stopped, and a host call waits inside a synchronous event:
// the withdrawal of that CPU ends the event and returns, rather than wait
// for a call that cannot end.
TEST_F(FaultHostLifetime,
       WithdrawalEndsASynchronousEventTheBrokerNeverAnswers) {
  const int brokerPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Broker(brokerPort)
                            .ServerThreads(8));
  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  auto debugger = std::make_unique<ForkedChild>([](ChildLink &link) {
    RaisingHost host(Labelled("CPU_R"), link);
    TargetAdapterEvent *receiver = nullptr;
    if (SrvAddTargetAdapter(1, &host) != 0)
      return 1;
    SrvGetRemoteEventHandler(&host, &receiver);
    if (!receiver)
      return 2;
    host.receiver = receiver;
    link.Send("published");
    std::string command;
    link.Receive(command);
    link.Send("withdrew " + std::to_string(SrvRemoveTargetAdapter(&host)));
    link.Receive(command);
    delete receiver;
    return 0;
  });
  ASSERT_TRUE(debugger->WaitForLine("published"));
  TargetAdapter *client = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_R", &client));
  ASSERT_NE(nullptr, client);

  ASSERT_TRUE(broker.Suspend());
  KarvelTest::BackgroundCall resume(
      [client] { return client->TargetResume(); });
  ASSERT_TRUE(debugger->WaitForLine("raising"));
  debugger->Send("withdraw");
  std::string line;
  // A safety net of seconds against a withdrawal that waits for ever.
  const bool withdrew =
      debugger->WaitForLine("withdrew", &line, std::chrono::seconds(20));
  broker.Signal(SIGCONT);
  ASSERT_TRUE(withdrew) << "the withdrawal waited for the stopped broker";
  EXPECT_EQ("withdrew 0", line);
  ASSERT_TRUE(resume.Returned());
  EXPECT_EQ(0, resume.Result());
  debugger->Send("exit");
  EXPECT_EQ(0, debugger->WaitForEnd(std::chrono::seconds(60)));
  FreeTargetAdapter(client);
}

// One adapter published under two cpu ids, withdrawn once and deleted: no
// call or label search may reach it again (under AddressSanitizer a late
// one is a use-after-free in the debugger).
TEST_F(FaultHostLifetime, AdapterPublishedTwiceIsGoneAfterOneWithdrawal) {
  ForkedChild debugger([](ChildLink &link) {
    auto *twice = new RecordingHost(Labelled("CPU_X"));
    RecordingHost other(Labelled("CPU_Y"));
    std::string command;
    if (SrvAddTargetAdapter(5, twice) != 0 ||
        SrvAddTargetAdapter(9, &other) != 0)
      return 1;
    link.Send("published 5");
    link.Receive(command);
    if (SrvAddTargetAdapter(1, twice) != 0)
      return 1;
    link.Send("published 1");
    link.Receive(command);
    const int result = SrvRemoveTargetAdapter(twice);
    delete twice;
    link.Send("withdrew " + std::to_string(result));
    link.Receive(command);
    SrvRemoveTargetAdapter(&other);
    return 0;
  });
  ASSERT_TRUE(debugger.WaitForLine("published 5"));
  TargetAdapter *underFive = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_X", &underFive));
  ASSERT_NE(nullptr, underFive);
  debugger.Send("next");
  ASSERT_TRUE(debugger.WaitForLine("published 1"));
  TargetAdapter *underOne = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_X", &underOne));
  ASSERT_NE(nullptr, underOne);

  debugger.Send("withdraw");
  std::string line;
  ASSERT_TRUE(debugger.WaitForLine("withdrew", &line));
  EXPECT_EQ("withdrew 0", line);

  TargetAdapter *found = nullptr;
  EXPECT_EQ(0, NewTargetAdapter("CPU_X", &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(0, NewTargetAdapter("CPU_Y", &found));
  EXPECT_NE(nullptr, found);
  FreeTargetAdapter(found);
  for (TargetAdapter *old : {underOne, underFive}) {
    int words[1] = {};
    EXPECT_EQ(-1, old->TargetPause());
    EXPECT_EQ(-1, old->MemoryRead(words, 0, 1, 0));
  }
  debugger.Send("exit");
  EXPECT_EQ(0, debugger.WaitForEnd(std::chrono::seconds(60)));
  FreeTargetAdapter(underOne);
  FreeTargetAdapter(underFive);
}

} // namespace
