// SPDX-License-Identifier: MIT
// Event forwarding between two processes: this test process is the debugger's
// side, calling the real library's exports and the receivers they hand out;
// karvel-test-broker, a second process, is the trace tool's broker and prints
// every call it receives. Calls made through one broker proxy share one
// connection and arrive in the order they were sent, so the broker's output
// shows both what was sent and what was not (nothing may appear before the
// next expected call).
#include "FakeHost.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::LoopbackConfig;
using KarvelTest::LoopbackEndpoint;
using KarvelTest::PickFreePort;
using KarvelTest::ScratchDir;
using KarvelTest::WriteFile;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr const char *ConfigFile = "trace_client_config.txt";
const std::string IsABroker = "ice_isA [::Orvo::Mek::Trace::TargetEventBroker]";

// --- Host objects ----------------------------------------------------------

using KarvelTest::FakeEvent;
using KarvelTest::FakeHost;

// Only the host's CpuInfo matters for event forwarding.
using KarvelTest::Labelled;

// How often the library asked `host` for `operation`, with any arguments.
int CallsOf(const FakeHost &host, const std::string &operation) {
  int count = 0;
  for (const std::string &call : host.Calls())
    if (call.rfind(operation + "(", 0) == 0)
      ++count;
  return count;
}

// The buffer sizes the library offered the host's GetLabel, in order.
std::vector<std::uint32_t> LabelSizes(const FakeHost &host) {
  std::vector<std::uint32_t> sizes;
  for (const std::string &call : host.Calls())
    if (call.rfind("GetLabel(", 0) == 0)
      sizes.push_back(static_cast<std::uint32_t>(std::stoul(call.substr(9))));
  return sizes;
}

// --- Event codes -----------------------------------------------------------

struct CodeOperation {
  int code;
  const char *operation;
  bool synchronous;
};

constexpr CodeOperation codeTable[] = {
    {1, "OnPreConnect", false},    {2, "OnConnect", false},
    {3, "OnPreDisconnect", false}, {4, "OnDisconnect", false},
    {5, "OnTargetPreRun", true},   {6, "OnTargetRun", true},
    {7, "OnTargetHalt", false},    {8, "OnBreakpointHit", false},
    {9, "OnChangedPC", false},
};

// --- What the broker prints ------------------------------------------------

std::string Call(const std::string &operation, const std::string &target) {
  return operation + " [" + target + "]";
}

std::string Download(const std::string &target, const std::string &file) {
  return "OnFileDownloadComplete [" + target + "] [" + file + "]";
}

// --- What the trace log holds ----------------------------------------------

std::string Message(const std::string &text) { return "M    |" + text; }
std::string Error(const std::string &text) { return "    E|" + text; }

std::string Announced(const std::string &target, int code) {
  return Message("Karvel Server: On target " + target + " state change event " +
                 std::to_string(code) + " ");
}
std::string Dispatched(const std::string &target, int code) {
  return Message("Karvel Server: Dispatched target " + target +
                 " state change event " + std::to_string(code) + " ");
}
std::string Failed(const std::string &target, int code) {
  return Error("Karvel Server: Exception caught during dispatching target " +
               target + " state change event " + std::to_string(code) + " ");
}
std::string DownloadAnnounced(const std::string &file) {
  return Message("Karvel Server: On file " + file + " download.");
}
std::string DownloadDispatched(const std::string &file) {
  return Message("Karvel Server: Dispatched on file " + file + " download.");
}
const std::string LookupFailed =
    Message("Karvel Server: Unable to lookup TargetEventBroker Proxy; Check "
            "your trace_client_config.txt file.");

bool IsEventLine(const std::string &text) {
  static const char *const prefixes[] = {
      "Karvel Server: On target ",
      "Karvel Server: Dispatched ",
      "Karvel Server: Exception caught",
      "Karvel Server: On file ",
      "Karvel Server: Unable to lookup TargetEventBroker",
      "Karvel Server: Dropped ",
      "Karvel Server: No reply ",
  };
  for (const char *prefix : prefixes)
    if (text.rfind(prefix, 0) == 0)
      return true;
  return false;
}

// The event forwarding lines of every log under `dir`/Logs, as
// "<marks>|<message>".
std::vector<std::string> EventLog(const ScratchDir &dir) {
  std::vector<std::string> result;
  for (const KarvelTest::TraceLine &line : KarvelTest::ReadTraceLog(dir.Path()))
    if (IsEventLine(line.message))
      result.push_back(line.marks + "|" + line.message);
  return result;
}

std::string BrokerConfig(int port) {
  return KarvelTest::ConfigBuilder().BrokerProxy(port).Text();
}

// --- The broker process ----------------------------------------------------

// karvel-test-broker on 127.0.0.1:`port`, with a pipe on its standard input
// through which a test releases calls the broker holds.
class BrokerProcess {
public:
  BrokerProcess(const ScratchDir &dir, int port,
                const std::vector<std::string> &options) {
    std::vector<std::string> argv{KARVEL_TEST_BROKER};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(LoopbackEndpoint(port));
    KarvelTest::ChildOptions pipes;
    pipes.input = true;
    child = std::make_unique<ChildProcess>(argv, dir.Path(),
                                           std::vector<std::string>{}, pipes);
    if (!child->WaitForLine("broker: ready"))
      throw std::runtime_error("the broker did not start");
  }

  /// The broker's next line, or "<none>" once its output has ended or a
  /// line failed to come (after which no further line is waited for).
  std::string Next() {
    std::string line;
    if (silent || !child->ReadLine(line, std::chrono::seconds(20))) {
      silent = true;
      return "<none>";
    }
    return line;
  }
  std::vector<std::string> Next(std::size_t count) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < count; ++i)
      result.push_back(Next());
    return result;
  }
  void Signal(int signal) { child->Signal(signal); }
  /// Stops the broker; true once every thread of it has stopped.
  bool Suspend() { return child->Suspend(); }
  /// Lets one held call reply.
  void Release() { child->Send(""); }
  /// Kills the broker and reads what it printed to the end.
  std::vector<std::string> KillAndDrain() {
    child->Signal(SIGKILL);
    child->Wait();
    std::string line;
    while (child->ReadLine(line)) {
    }
    return child->Lines();
  }

private:
  std::unique_ptr<ChildProcess> child;
  bool silent = false;
};

// A host call made on a thread of its own, so that the test can see whether
// it is still inside the library.
class HostCall {
public:
  HostCall(BrokerProcess &broker, std::function<void()> call)
      : broker(broker), thread([this, call] {
          call();
          std::lock_guard<std::mutex> guard(mutex);
          returned = true;
          condition.notify_all();
        }) {}
  ~HostCall() {
    // A call that never came back is released by the broker's death.
    if (!returned)
      broker.KillAndDrain();
    thread.join();
  }

  bool Returned() const { return returned; }
  /// Waits for the call to return (the limit only guards against a hang).
  bool WaitReturned() {
    std::unique_lock<std::mutex> lock(mutex);
    return condition.wait_for(lock, std::chrono::seconds(20),
                              [this] { return returned.load(); });
  }

private:
  BrokerProcess &broker;
  std::mutex mutex;
  std::condition_variable condition;
  std::atomic<bool> returned{false};
  std::thread thread;
};

// --- Fixture ---------------------------------------------------------------

class EventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("ORVO_TRACE_LOGGING", "1", 1);
    dir.Enter();
  }

  std::unique_ptr<BrokerProcess>
  StartBroker(int port, const std::vector<std::string> &options = {}) {
    return std::make_unique<BrokerProcess>(dir, port, options);
  }

  /// A broker on a port of its own, named in the configuration file.
  std::unique_ptr<BrokerProcess>
  StartConfiguredBroker(const std::vector<std::string> &options = {}) {
    const int port = PickFreePort();
    auto broker = StartBroker(port, options);
    WriteFile(dir.File(ConfigFile), BrokerConfig(port));
    return broker;
  }

  // The host owns every receiver it gets: withdraw its adapters, then delete
  // them, as a debugger does when it lets a CPU go.
  void TearDown() override {
    for (TargetAdapter *adapter : adapters)
      SrvRemoveTargetAdapter(adapter);
    for (TargetAdapterEvent *handler : handedOut)
      delete handler;
  }

  /// What SrvGetRemoteEventHandler hands out for `adapter`, or null.
  TargetAdapterEvent *Handler(TargetAdapter *adapter) {
    TargetAdapterEvent *handler = nullptr;
    EXPECT_EQ(0, SrvGetRemoteEventHandler(adapter, &handler));
    adapters.insert(adapter);
    if (handler)
      handedOut.insert(handler);
    return handler;
  }

  /// Deletes a receiver the test has withdrawn itself.
  void DeleteHandler(TargetAdapterEvent *handler) {
    handedOut.erase(handler);
    delete handler;
  }

  std::vector<std::string> Log() const { return EventLog(dir); }

  ScratchDir dir;
  std::set<TargetAdapter *> adapters;
  std::set<TargetAdapterEvent *> handedOut;
};

// --- Forwarding ------------------------------------------------------------

// A complete host: publishes its CPU, asks for a receiver and raises every
// event; the broker in the other process sees each one, in order.
TEST_F(EventsTest, CompleteHostIsSeenByBrokerCallByCallInOrder) {
  const int brokerPort = PickFreePort();
  auto broker = StartBroker(brokerPort);
  WriteFile(dir.File(ConfigFile), LoopbackConfig(PickFreePort(), brokerPort));
  FakeHost adapter(Labelled("CPU_1"));
  ASSERT_EQ(0, SrvAddTargetAdapter(1, &adapter));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);

  std::vector<std::string> calls{IsABroker};
  std::vector<std::string> log;
  for (const CodeOperation &entry : codeTable) {
    handler->OnTargetStateChange(entry.code);
    calls.push_back(Call(entry.operation, "CPU_1"));
    log.push_back(Announced("CPU_1", entry.code));
    log.push_back(Dispatched("CPU_1", entry.code));
  }
  handler->OnFileDownload("file.out");
  calls.push_back(Download("CPU_1", "file.out"));
  log.push_back(DownloadAnnounced("file.out"));
  log.push_back(DownloadDispatched("file.out"));

  EXPECT_EQ(calls, broker->Next(calls.size()));
  EXPECT_EQ(log, Log());
  EXPECT_EQ(0, SrvRemoveTargetAdapter(&adapter));
}

TEST_F(EventsTest, CodesWithoutOperationSendNothingButLogBothLines) {
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  ASSERT_EQ(IsABroker, broker->Next());

  const int codes[] = {0, -1, 10, 11, 1000, INT_MIN, INT_MAX};
  std::vector<std::string> log;
  for (int code : codes) {
    handler->OnTargetStateChange(code);
    // Anything sent for `code` would reach the broker before this.
    handler->OnTargetStateChange(2);
    EXPECT_EQ(Call("OnConnect", "CPU_1"), broker->Next()) << "code " << code;
    log.insert(log.end(), {Announced("CPU_1", code), Dispatched("CPU_1", code),
                           Announced("CPU_1", 2), Dispatched("CPU_1", 2)});
  }
  EXPECT_EQ(log, Log());
}

TEST_F(EventsTest, NotificationsSendAndLogNothing) {
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);

  handler->OnNotify();
  handler->OnNotifyValue(0);
  handler->OnNotifyValue(5);
  handler->OnTargetStateChange(9);
  EXPECT_EQ((std::vector<std::string>{IsABroker, Call("OnChangedPC", "CPU_1")}),
            broker->Next(2));
  EXPECT_EQ(
      (std::vector<std::string>{Announced("CPU_1", 9), Dispatched("CPU_1", 9)}),
      Log());
}

TEST_F(EventsTest, NullFileNameTravelsAsEmptyText) {
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);

  handler->OnFileDownload(nullptr);
  handler->OnFileDownload("");
  EXPECT_EQ((std::vector<std::string>{IsABroker, Download("CPU_1", ""),
                                      Download("CPU_1", "")}),
            broker->Next(3));
  EXPECT_EQ(
      (std::vector<std::string>{DownloadAnnounced(""), DownloadDispatched(""),
                                DownloadAnnounced(""), DownloadDispatched("")}),
      Log());
}

// --- A broker that stops answering -----------------------------------------

// AddressSanitizer keeps freed blocks in quarantine (256 MiB by default) and
// ThreadSanitizer grows shadow memory with every block touched, so resident
// memory there says nothing about what the library holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ResidentSizeTracksHeap = false;
#else
constexpr bool ResidentSizeTracksHeap = true;
#endif

// Resident memory of this process, in KiB.
long ResidentKiB() {
  for (const std::string &line : KarvelTest::ReadLines("/proc/self/status"))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

struct BoundCase {
  const char *name;
  std::string config; // added to the broker's configuration
  int bound;
  int raised;
  std::size_t padding = 0; // bytes each file name carries after its number
};

// The file name of the `i`th event of a case.
std::string FileName(int i, std::size_t padding) {
  return std::to_string(i) + std::string(padding, 'f');
}

void PrintTo(const BoundCase &param, std::ostream *out) { *out << param.name; }

class EventsPendingBound : public EventsTest,
                           public ::testing::WithParamInterface<BoundCase> {};

TEST_P(EventsPendingBound, StoppedBrokerCostsBoundedMemoryAndLosesNoOrder) {
  const BoundCase &param = GetParam();
  const int port = PickFreePort();
  auto broker = StartBroker(port);
  WriteFile(dir.File(ConfigFile), BrokerConfig(port) + param.config);
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  // Connected, and every event answered: none is pending when it stops.
  handler->OnTargetStateChange(5);
  ASSERT_EQ(
      (std::vector<std::string>{IsABroker, Call("OnTargetPreRun", "CPU_1")}),
      broker->Next(2));

  ASSERT_TRUE(broker->Suspend());
  const long before = ResidentKiB();
  for (int i = 0; i < param.raised; ++i)
    handler->OnFileDownload(FileName(i, param.padding).c_str());
  if (ResidentSizeTracksHeap) {
    EXPECT_LT(ResidentKiB() - before, 40 * 1024)
        << "KiB the debugger grew by while the broker was stopped";
  }

  // Nothing answered while the broker was stopped, so the events that went
  // out are the first ones, up to the bound, in the order they were raised.
  // A synchronous event is never dropped: it waits until the broker answers.
  std::vector<std::string> expected;
  for (int i = 0; i < param.bound; ++i)
    expected.push_back(Download("CPU_1", FileName(i, param.padding)));
  expected.push_back(Call("OnTargetRun", "CPU_1"));
  {
    HostCall run(*broker, [handler] { handler->OnTargetStateChange(6); });
    broker->Signal(SIGCONT);
    // Read as the broker prints, so that its output never fills up.
    EXPECT_EQ(expected, broker->Next(expected.size()));
    EXPECT_TRUE(run.WaitReturned());
  }

  // Drained, the broker gets every event again, in order (as many as fit
  // the bound, since nothing waits for their replies).
  expected.clear();
  for (int i = 0; i < std::min(param.bound, 100); ++i) {
    const std::string file = "after-" + std::to_string(i);
    handler->OnFileDownload(file.c_str());
    expected.push_back(Download("CPU_1", file));
  }
  handler->OnTargetStateChange(5);
  expected.push_back(Call("OnTargetPreRun", "CPU_1"));
  EXPECT_EQ(expected, broker->Next(expected.size()));

  // Each raised event is announced; only those sent are logged as
  // dispatched; the drops are counted in E lines.
  int announced = 0;
  int dispatched = 0;
  int dropLines = 0;
  long long dropped = 0;
  const std::string dropPrefix = Error("Karvel Server: Dropped ");
  for (const std::string &line : Log()) {
    if (line.rfind(Message("Karvel Server: On file "), 0) == 0 &&
        line.find("after-") == std::string::npos)
      ++announced;
    if (line.rfind(Message("Karvel Server: Dispatched on file "), 0) == 0 &&
        line.find("after-") == std::string::npos)
      ++dispatched;
    if (line.rfind(dropPrefix, 0) == 0) {
      ++dropLines;
      dropped += std::stoll(line.substr(dropPrefix.size()));
    }
  }
  EXPECT_EQ(param.raised, announced);
  EXPECT_EQ(param.bound, dispatched);
  EXPECT_GE(dropLines, 1);
  EXPECT_GE(dropped, 1);
  EXPECT_LE(dropped, param.raised - param.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventsPendingBound,
    ::testing::Values(
        // The documented default of TargetEventBroker.MaxPendingEvents.
        BoundCase{"Default", "", 10000, 200000},
        BoundCase{"Configured", "TargetEventBroker.MaxPendingEvents=7\n", 7,
                  50},
        // Bytes bound too: each event counts its texts ("CPU_1", a one-digit
        // number and 4000 bytes) and 1 KiB of Ice's keeping, 5030 bytes, so
        // 9 fit in 50000.
        BoundCase{"ConfiguredBytes",
                  "TargetEventBroker.MaxPendingBytes=50000\n", 9, 20, 4000},
        // The default of TargetEventBroker.MaxPendingBytes, 16 MiB: 252
        // events of 64 KiB file names and 1 KiB of Ice's keeping each, where
        // the 10,000 events of the count bound would take 650 MiB.
        BoundCase{"DefaultBytes", "", 252, 400, 64 * 1024 - 3}),
    [](const ::testing::TestParamInfo<BoundCase> &info) {
      return std::string(info.param.name);
    });

// --- Target names ----------------------------------------------------------

enum class HostKind { WithCpuInfo, WithoutCpuInfo, NullAdapter };

struct NameCase {
  const char *name;
  HostKind host;
  std::string label;
  bool overrun; // the host fills the whole buffer and writes no NUL
  std::string expected;
};

// Names the case in test listings.
void PrintTo(const NameCase &param, std::ostream *out) { *out << param.name; }

class EventsTargetName : public EventsTest,
                         public ::testing::WithParamInterface<NameCase> {};

TEST_P(EventsTargetName, IsReadOnceAtCreationAndSentFirst) {
  const NameCase &param = GetParam();
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled(param.label));
  adapter.answers.labelOverrun = param.overrun;
  adapter.answers.noCpuInfo = param.host != HostKind::WithCpuInfo;
  TargetAdapter *host =
      param.host == HostKind::NullAdapter ? nullptr : &adapter;

  TargetAdapterEvent *handler = Handler(host);
  ASSERT_NE(nullptr, handler);
  // The label is not read again for events.
  adapter.answers.label = "CHANGED";
  handler->OnTargetStateChange(2);
  handler->OnFileDownload("boot.out");

  EXPECT_EQ(
      (std::vector<std::string>{IsABroker, Call("OnConnect", param.expected),
                                Download(param.expected, "boot.out")}),
      broker->Next(3));
  EXPECT_EQ((std::vector<std::string>{
                Announced(param.expected, 2), Dispatched(param.expected, 2),
                DownloadAnnounced("boot.out"), DownloadDispatched("boot.out")}),
            Log());
  const bool asksLabel = param.host == HostKind::WithCpuInfo;
  EXPECT_EQ(asksLabel ? std::vector<std::uint32_t>{260}
                      : std::vector<std::uint32_t>{},
            LabelSizes(adapter));
  EXPECT_EQ(param.host == HostKind::NullAdapter ? 0 : 1,
            CallsOf(adapter, "GetCpuInfo"));
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventsTargetName,
    ::testing::Values(
        NameCase{"Label", HostKind::WithCpuInfo, "CPU_1", false, "CPU_1"},
        NameCase{"EmptyLabel", HostKind::WithCpuInfo, "", false, ""},
        NameCase{"LabelFillingBuffer", HostKind::WithCpuInfo,
                 std::string(259, 'L'), false, std::string(259, 'L')},
        // The host refuses to copy a label its buffer cannot hold.
        NameCase{"LabelTooLong", HostKind::WithCpuInfo, std::string(260, 'L'),
                 false, ""},
        // A host that forgets the NUL still gives a name within the buffer.
        NameCase{"UnterminatedLabel", HostKind::WithCpuInfo, "A", true,
                 std::string(259, 'A')},
        NameCase{"NoCpuInfo", HostKind::WithoutCpuInfo, "CPU_1", false, ""},
        NameCase{"NullAdapter", HostKind::NullAdapter, "CPU_1", false, ""}));

// --- Registry --------------------------------------------------------------

TEST_F(EventsTest, OneReceiverPerAdapterUntilWithdrawn) {
  auto broker = StartConfiguredBroker();
  FakeHost a(Labelled("A")), b(Labelled("B")), unknown(Labelled(""));
  unknown.answers.noCpuInfo = true;

  TargetAdapterEvent *firstA = Handler(&a);
  TargetAdapterEvent *handlerB = Handler(&b);
  TargetAdapterEvent *firstNull = Handler(nullptr);
  ASSERT_NE(nullptr, firstA);
  ASSERT_NE(nullptr, handlerB);
  ASSERT_NE(nullptr, firstNull);
  EXPECT_EQ(firstA, Handler(&a));
  EXPECT_EQ(firstNull, Handler(nullptr));
  EXPECT_NE(firstA, handlerB);
  EXPECT_NE(firstA, firstNull);
  EXPECT_NE(handlerB, firstNull);
  EXPECT_EQ(1, CallsOf(a, "GetCpuInfo"));

  // The service never started, so the server-side removal fails; the
  // receiver is withdrawn all the same.
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&a));
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(nullptr));
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&unknown));

  TargetAdapterEvent *secondA = Handler(&a);
  TargetAdapterEvent *secondNull = Handler(nullptr);
  ASSERT_NE(nullptr, secondA);
  ASSERT_NE(nullptr, secondNull);
  EXPECT_NE(firstA, secondA);
  EXPECT_NE(firstNull, secondNull);
  EXPECT_EQ(secondA, Handler(&a));
  EXPECT_EQ(handlerB, Handler(&b));
  EXPECT_EQ(2, CallsOf(a, "GetCpuInfo"));

  secondA->OnTargetStateChange(2);
  handlerB->OnTargetStateChange(2);
  secondNull->OnTargetStateChange(2);
  EXPECT_EQ(
      (std::vector<std::string>{IsABroker, Call("OnConnect", "A"),
                                Call("OnConnect", "B"), Call("OnConnect", "")}),
      broker->Next(4));
}

TEST_F(EventsTest, WithdrawnReceiverSendsAndLogsNothing) {
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *withdrawn = Handler(&adapter);
  ASSERT_NE(nullptr, withdrawn);
  SrvRemoveTargetAdapter(&adapter);

  for (int code = -1; code <= 11; ++code)
    withdrawn->OnTargetStateChange(code);
  withdrawn->OnFileDownload("withdrawn.out");
  withdrawn->OnNotify();
  withdrawn->OnNotifyValue(1);

  TargetAdapterEvent *current = Handler(&adapter);
  ASSERT_NE(nullptr, current);
  ASSERT_NE(withdrawn, current);
  current->OnTargetStateChange(2);
  EXPECT_EQ((std::vector<std::string>{IsABroker, Call("OnConnect", "CPU_1")}),
            broker->Next(2));
  EXPECT_EQ(
      (std::vector<std::string>{Announced("CPU_1", 2), Dispatched("CPU_1", 2)}),
      Log());

  // The host owns a withdrawn receiver and may destroy it.
  DeleteHandler(withdrawn);
  current->OnTargetStateChange(9);
  EXPECT_EQ(Call("OnChangedPC", "CPU_1"), broker->Next());
}

// --- Waiting and not waiting -----------------------------------------------

TEST_F(EventsTest, RunCodesWaitForBrokerReply) {
  auto broker = StartConfiguredBroker({"--hold-sync"});
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  ASSERT_EQ(IsABroker, broker->Next());

  std::vector<std::string> log;
  for (const CodeOperation &entry : codeTable) {
    if (!entry.synchronous)
      continue;
    HostCall call(*broker, [&] { handler->OnTargetStateChange(entry.code); });
    // The broker has the request and holds its reply.
    ASSERT_EQ(Call(entry.operation, "CPU_1"), broker->Next());
    EXPECT_FALSE(call.Returned()) << "code " << entry.code;
    log.push_back(Announced("CPU_1", entry.code));
    EXPECT_EQ(log, Log()) << "code " << entry.code;

    broker->Release();
    ASSERT_TRUE(call.WaitReturned()) << "code " << entry.code;
    log.push_back(Dispatched("CPU_1", entry.code));
    EXPECT_EQ(log, Log()) << "code " << entry.code;
  }
}

// A broker that never answers (a dead events link looks the same from here)
// holds each pre-run and run event only as long as the configured bound:
// the host's thread goes on, the event is logged as unanswered, not as
// dispatched, and the events after it still go out.
TEST_F(EventsTest, RunCodesGoOnPastTheirConfiguredBound) {
  const int port = PickFreePort();
  auto broker = StartBroker(port, {"--hold-sync"});
  WriteFile(dir.File(ConfigFile),
            BrokerConfig(port) + "TargetEventBroker.SyncEventTimeout=200\n");
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  ASSERT_EQ(IsABroker, broker->Next());

  std::vector<std::string> log;
  for (const CodeOperation &entry : codeTable) {
    if (!entry.synchronous)
      continue;
    HostCall call(*broker, [&] { handler->OnTargetStateChange(entry.code); });
    ASSERT_EQ(Call(entry.operation, "CPU_1"), broker->Next());
    // Never released before the host's call is back.
    ASSERT_TRUE(call.WaitReturned()) << "code " << entry.code;
    log.push_back(Announced("CPU_1", entry.code));
    log.push_back(Error("Karvel Server: No reply to " +
                        std::string(entry.operation) +
                        " of target CPU_1 within 200 ms "
                        "(TargetEventBroker.SyncEventTimeout); going on "
                        "without it (state change event " +
                        std::to_string(entry.code) + ") "));
    EXPECT_EQ(log, Log()) << "code " << entry.code;
    broker->Release();
  }
  handler->OnTargetStateChange(2);
  EXPECT_EQ(Call("OnConnect", "CPU_1"), broker->Next());
}

TEST_F(EventsTest, AsynchronousEventsDoNotWaitForBroker) {
  auto broker = StartConfiguredBroker({"--hold-async"});
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  ASSERT_EQ(IsABroker, broker->Next());

  std::vector<std::string> calls, log;
  for (const CodeOperation &entry : codeTable) {
    if (entry.synchronous)
      continue;
    calls.push_back(Call(entry.operation, "CPU_1"));
    log.push_back(Announced("CPU_1", entry.code));
    log.push_back(Dispatched("CPU_1", entry.code));
  }
  calls.push_back(Download("CPU_1", "file.out"));
  log.push_back(DownloadAnnounced("file.out"));
  log.push_back(DownloadDispatched("file.out"));

  // The broker answers nothing until released, so every event must come
  // back before any reply exists.
  HostCall call(*broker, [&] {
    for (const CodeOperation &entry : codeTable)
      if (!entry.synchronous)
        handler->OnTargetStateChange(entry.code);
    handler->OnFileDownload("file.out");
  });
  ASSERT_TRUE(call.WaitReturned())
      << "an asynchronous event waited for the broker";
  EXPECT_EQ(log, Log());
  for (const std::string &expected : calls) {
    EXPECT_EQ(expected, broker->Next());
    broker->Release();
  }
}

// --- A broker that goes away or fails -------------------------------------

enum class Trouble { GoneAfterLookup, RaisesUserException, RaisesUnknown };

struct TroubleCase {
  const char *name;
  Trouble trouble;
};

void PrintTo(const TroubleCase &param, std::ostream *out) {
  *out << param.name;
}

class EventsBrokerTrouble : public EventsTest,
                            public ::testing::WithParamInterface<TroubleCase> {
};

// The host never sees an exception; only the two calls that wait for the
// reply can tell, and they log it.
TEST_P(EventsBrokerTrouble, LogsExceptionOnlyForRunCodes) {
  const Trouble trouble = GetParam().trouble;
  std::vector<std::string> options;
  if (trouble == Trouble::RaisesUserException)
    options.push_back("--raise-user");
  if (trouble == Trouble::RaisesUnknown)
    options.push_back("--raise-unknown");
  auto broker = StartConfiguredBroker(options);
  FakeHost adapter(Labelled("CPU_1"));
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  handler->OnTargetStateChange(2);
  ASSERT_EQ((std::vector<std::string>{IsABroker, Call("OnConnect", "CPU_1")}),
            broker->Next(2));
  if (trouble == Trouble::GoneAfterLookup)
    broker->KillAndDrain();

  std::vector<std::string> calls;
  std::vector<std::string> log{Announced("CPU_1", 2), Dispatched("CPU_1", 2)};
  for (const CodeOperation &entry : codeTable) {
    handler->OnTargetStateChange(entry.code);
    calls.push_back(Call(entry.operation, "CPU_1"));
    log.push_back(Announced("CPU_1", entry.code));
    log.push_back(entry.synchronous ? Failed("CPU_1", entry.code)
                                    : Dispatched("CPU_1", entry.code));
  }
  handler->OnFileDownload("file.out");
  calls.push_back(Download("CPU_1", "file.out"));
  log.push_back(DownloadAnnounced("file.out"));
  log.push_back(DownloadDispatched("file.out"));

  // A failing broker still received every call, in order.
  if (trouble != Trouble::GoneAfterLookup) {
    EXPECT_EQ(calls, broker->Next(calls.size()));
  }
  EXPECT_EQ(log, Log());
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventsBrokerTrouble,
    ::testing::Values(
        TroubleCase{"GoneAfterLookup", Trouble::GoneAfterLookup},
        TroubleCase{"RaisesUserException", Trouble::RaisesUserException},
        TroubleCase{"RaisesUnknownException", Trouble::RaisesUnknown}));

// --- Lookup ----------------------------------------------------------------

enum class LookupSetup {
  NoConfigFile,
  NoProxyProperty,
  EmptyProxyProperty,
  MalformedProxy,
  OtherObjectType,
  Unreachable,
};

struct LookupFailureCase {
  const char *name;
  LookupSetup setup;
  int failureLinesPerCall;
};

void PrintTo(const LookupFailureCase &param, std::ostream *out) {
  *out << param.name;
}

class EventsLookupFailure
    : public EventsTest,
      public ::testing::WithParamInterface<LookupFailureCase> {};

TEST_P(EventsLookupFailure, HandsOutNothingAndIsRetried) {
  const LookupFailureCase &param = GetParam();
  const std::string config = dir.File(ConfigFile);
  std::unique_ptr<BrokerProcess> other;
  const KarvelTest::ClosedPort closed;
  switch (param.setup) {
  case LookupSetup::NoConfigFile:
    break;
  case LookupSetup::NoProxyProperty:
    WriteFile(config, LoopbackConfig(PickFreePort()));
    break;
  case LookupSetup::EmptyProxyProperty:
    WriteFile(config, "TargetEventBroker.Proxy=\n");
    break;
  case LookupSetup::MalformedProxy:
    WriteFile(config, "TargetEventBroker.Proxy=TargetEventBroker:tcp -h "
                      "127.0.0.1 -p notaport\n");
    break;
  case LookupSetup::OtherObjectType: {
    const int port = PickFreePort();
    other = StartBroker(port, {"--wrong-type"});
    WriteFile(config, BrokerConfig(port));
    break;
  }
  case LookupSetup::Unreachable:
    WriteFile(config, BrokerConfig(closed.Port()));
    break;
  }

  FakeHost adapter(Labelled("CPU_1"));
  FakeEvent sentinel;
  const int threadsBefore = KarvelTest::ThreadCount();
  constexpr int calls = 3;
  for (int i = 0; i < calls; ++i) {
    TargetAdapterEvent *handler = &sentinel;
    EXPECT_EQ(0, SrvGetRemoteEventHandler(&adapter, &handler));
    EXPECT_EQ(&sentinel, handler) << "call " << i;
    // Each call checks the object's type afresh.
    if (other) {
      EXPECT_EQ(IsABroker, other->Next()) << "call " << i;
    }
  }
  EXPECT_TRUE(KarvelTest::ThreadsSettleAtMost(threadsBefore))
      << "a failed lookup left its communicator running";
  EXPECT_EQ(
      std::vector<std::string>(calls * param.failureLinesPerCall, LookupFailed),
      Log());
  EXPECT_EQ(0, CallsOf(adapter, "GetCpuInfo"));

  // Once a broker is reachable the next call finds it.
  auto broker = StartConfiguredBroker();
  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  handler->OnTargetStateChange(2);
  EXPECT_EQ((std::vector<std::string>{IsABroker, Call("OnConnect", "CPU_1")}),
            broker->Next(2));
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventsLookupFailure,
    ::testing::Values(
        LookupFailureCase{"NoConfigFile", LookupSetup::NoConfigFile, 0},
        LookupFailureCase{"NoProxyProperty", LookupSetup::NoProxyProperty, 1},
        LookupFailureCase{"EmptyProxyProperty", LookupSetup::EmptyProxyProperty,
                          1},
        LookupFailureCase{"MalformedProxy", LookupSetup::MalformedProxy, 0},
        LookupFailureCase{"OtherObjectType", LookupSetup::OtherObjectType, 0},
        LookupFailureCase{"Unreachable", LookupSetup::Unreachable, 0}));

TEST_F(EventsTest, SuccessfulLookupIsNeverRepeated) {
  auto first = StartConfiguredBroker();
  const std::string config = dir.File(ConfigFile);
  FakeHost adapter1(Labelled("C1")), adapter2(Labelled("C2")),
      adapter3(Labelled("C3")), adapter4(Labelled("C4"));
  TargetAdapterEvent *handler1 = Handler(&adapter1);
  ASSERT_NE(nullptr, handler1);

  // A repeated lookup would log its failure line here...
  WriteFile(config, LoopbackConfig(PickFreePort()));
  TargetAdapterEvent *handler2 = Handler(&adapter2);
  // ...ask this broker for its type here...
  const int otherPort = PickFreePort();
  auto other = StartBroker(otherPort);
  WriteFile(config, BrokerConfig(otherPort));
  TargetAdapterEvent *handler3 = Handler(&adapter3);
  // ...and fail to load the file here.
  std::filesystem::remove(config);
  TargetAdapterEvent *handler4 = Handler(&adapter4);
  ASSERT_NE(nullptr, handler2);
  ASSERT_NE(nullptr, handler3);
  ASSERT_NE(nullptr, handler4);

  for (TargetAdapterEvent *handler : {handler1, handler2, handler3, handler4})
    handler->OnTargetStateChange(2);
  EXPECT_EQ((std::vector<std::string>{
                IsABroker, Call("OnConnect", "C1"), Call("OnConnect", "C2"),
                Call("OnConnect", "C3"), Call("OnConnect", "C4")}),
            first->Next(5));
  // A type check answered by the other broker would have been printed
  // before its reply, so before the call that asked for it returned.
  EXPECT_EQ(std::vector<std::string>{"broker: ready"}, other->KillAndDrain());
  for (const std::string &line : Log())
    EXPECT_NE(LookupFailed, line);
}

TEST_F(EventsTest, NullHandlerOutIsNotWrittenThrough) {
  auto broker = StartConfiguredBroker();
  FakeHost adapter(Labelled("CPU_1"));
  EXPECT_EQ(0, SrvGetRemoteEventHandler(&adapter, nullptr));
  EXPECT_EQ(0, SrvGetRemoteEventHandler(nullptr, nullptr));

  TargetAdapterEvent *handler = Handler(&adapter);
  ASSERT_NE(nullptr, handler);
  handler->OnTargetStateChange(2);
  EXPECT_EQ((std::vector<std::string>{IsABroker, Call("OnConnect", "CPU_1")}),
            broker->Next(2));
}

} // namespace
