// SPDX-License-Identifier: MIT
// karvel-gdbserver as a program, driven by the real gdb in batch mode
// against karvel-sim: memory and registers both ways, run control with the
// simulator's events, monitor commands, a second session after a detach, a
// raw client that breaks the protocol, and the command line. This process
// plays a second trace tool through libKarvel to set up and check the CPU.
#include "TestSupport.h"
#include "gdbserver/Packet.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *ConfigName = "trace_client_config.txt";
constexpr const char *Listening = "karvel-gdbserver: listening on 127.0.0.1:";

std::string Bridge() { return KarvelTest::ToolPath("karvel-gdbserver"); }

// The bridge's status lines come on standard error, read by
// WaitForErrorLine(); standard output stays empty.
KarvelTest::ChildOptions BridgeOptions() {
  KarvelTest::ChildOptions options;
  options.errorPipe = true;
  return options;
}

// gdb-multiarch knows the bridge's arm description; scripts/install-deps.sh
// installs it.
std::string GdbProgram() {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate =
        dirs.substr(begin, end - begin) + "/gdb-multiarch";
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return std::string();
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The simulator with its default CPUs (CPU_1 and CPU_2, type 8716: 2-byte
// units), the bridge for CPU_1 in front of it, and this process's own
// adapter to the same CPU.
class ToolsGdbAgainstSim : public ::testing::Test {
protected:
  void SetUp() override {
    gdb = GdbProgram();
    ASSERT_FALSE(gdb.empty())
        << "gdb-multiarch is missing: run scripts/install-deps.sh";
    KarvelTest::WriteFile(
        dir.File(ConfigName),
        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort(),
                                   KarvelTest::PickFreePort()));
    // The simulator looks its broker up once, at start: the bridge first.
    bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{Bridge(), "--events", "--listen",
                                 "127.0.0.1:0"},
        dir.Path(), std::vector<std::string>{}, BridgeOptions());
    ASSERT_TRUE(bridge->WaitForErrorLine(Listening));
    const std::string &line = bridge->ErrorLines().back();
    const std::size_t at = line.find(Listening) + std::string(Listening).size();
    port = std::stoi(line.substr(at));
    sim = std::make_unique<ChildProcess>(
        std::vector<std::string>{KarvelTest::ToolPath("karvel-sim")},
        dir.Path());
    ASSERT_TRUE(sim->WaitForLine("karvel-sim: ready"));
    dir.Enter();
    ASSERT_EQ(NewTargetAdapter("CPU_1", &cpu), 0);
    ASSERT_NE(cpu, nullptr);
  }

  void TearDown() override {
    FreeTargetAdapter(cpu);
    if (bridge) {
      EXPECT_EQ(bridge->Stop(), 0);
      EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: stopped"));
    }
  }

  std::vector<std::string> GdbCommand(const std::string &script) {
    KarvelTest::WriteFile(dir.File("session.gdb"), script);
    return {gdb,
            "-nx",
            "-batch",
            "-ex",
            "target remote 127.0.0.1:" + std::to_string(port),
            "-x",
            dir.File("session.gdb")};
  }

  ProgramResult RunGdb(const std::string &script) {
    return KarvelTest::RunProgram(GdbCommand(script), dir.Path());
  }

  int RegisterId(const char *name) {
    int id = -1;
    EXPECT_EQ(cpu->GetRegisterId(name, &id), 0) << name;
    return id;
  }

  ScratchDir dir;
  std::string gdb;
  int port = 0;
  std::unique_ptr<ChildProcess> bridge;
  std::unique_ptr<ChildProcess> sim;
  TargetAdapter *cpu = nullptr;
};

TEST_F(ToolsGdbAgainstSim, SeesMemoryWrittenThroughTheLibraryAtByteAddresses) {
  // Units 0x100 to 0x103, two to a word: gdb's bytes 0x200 to 0x207.
  std::vector<int> words = {static_cast<int>(0xdeadbeef), 0x12345678};
  ASSERT_EQ(cpu->MemoryWrite(words.data(), 0x100, 4, 0), 0);
  const ProgramResult result = RunGdb("x/4wx 0x200\n"
                                      "x/3xb 0x201\n"
                                      "detach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "0x200:\t0xdeadbeef\t0x12345678\t"
                                   "0x00000000\t0x00000000"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "0x201:\t0xbe\t0xad\t0xde")) << result.out;
}

TEST_F(ToolsGdbAgainstSim, WritesMemoryThatTheLibraryReadsBack) {
  std::vector<int> words = {0x11111111, 0x22222222};
  ASSERT_EQ(cpu->MemoryWrite(words.data(), 0x104, 4, 0), 0);
  const ProgramResult result = RunGdb("set {int}0x208 = 0x55667788\n"
                                      "set {char}0x20d = 0x99\n"
                                      "detach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<int> read(2, 0);
  ASSERT_EQ(cpu->MemoryRead(read.data(), 0x104, 4, 0), 0);
  EXPECT_EQ(static_cast<unsigned>(read[0]), 0x55667788u);
  // Only the one byte changed in its 2-byte unit and its word.
  EXPECT_EQ(static_cast<unsigned>(read[1]), 0x22229922u);
}

TEST_F(ToolsGdbAgainstSim, ShowsAndSetsTheCpusRegistersByName) {
  ASSERT_EQ(cpu->RegisterWrite(RegisterId("PC"), 0x1234), 0);
  ASSERT_EQ(cpu->RegisterWrite(RegisterId("SP"), 0x8000), 0);
  ASSERT_EQ(cpu->RegisterWrite(RegisterId("R15"), -2), 0);
  const ProgramResult result = RunGdb("info registers\n"
                                      "p $pc\n"
                                      "set $R7 = 0x77\n"
                                      "detach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char *line : {"PC             0x1234", "SP             0x8000",
                           "R15            0xfffffffe", "R0             0x0",
                           "$1 = (void (*)()) 0x1234"})
    EXPECT_TRUE(Contains(result.out, line)) << line << "\n" << result.out;
  int value = 0;
  ASSERT_EQ(cpu->RegisterRead(RegisterId("R7"), &value), 0);
  EXPECT_EQ(value, 0x77);
}

TEST_F(ToolsGdbAgainstSim, ContinueEndsAtTheCpusHaltAndAtGdbsInterrupt) {
  // The second continue is interrupted by gdb itself as soon as it waits
  // (a posted event runs once the resume is out), as Ctrl-C would.
  ChildProcess session(
      GdbCommand("continue\n"
                 "python gdb.post_event(lambda: gdb.execute('interrupt'))\n"
                 "continue\n"
                 "p $pc\n"
                 "detach\n"),
      dir.Path());
  ASSERT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: resumed CPU_1"));
  // Another trace tool pauses CPU_2, then CPU_1: only CPU_1's halt event
  // ends gdb's wait.
  TargetAdapter *other = nullptr;
  ASSERT_EQ(NewTargetAdapter("CPU_2", &other), 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->TargetPause(), 0);
  FreeTargetAdapter(other);
  ASSERT_EQ(cpu->TargetPause(), 0);
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: CPU_1 stopped"));
  EXPECT_TRUE(session.WaitForLine("Program received signal SIGTRAP"));
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: resumed CPU_1"));
  EXPECT_TRUE(
      bridge->WaitForErrorLine("karvel-gdbserver: paused CPU_1 at gdb's"));
  EXPECT_TRUE(session.WaitForLine("Program received signal SIGINT"));
  EXPECT_TRUE(session.WaitForLine("$1 = (void (*)()) 0x"));
  EXPECT_EQ(session.Wait(), 0);
  // Nothing else ended a wait: one stop for each of the two events.
  int stops = 0;
  for (const std::string &line : bridge->ErrorLines())
    stops += Contains(line, "CPU_1 stopped");
  EXPECT_EQ(stops, 1);
}

TEST_F(ToolsGdbAgainstSim, MonitorCommandsLoadMapAndDescribe) {
  KarvelTest::WriteFile(dir.File("prog.out"), "program image\n");
  const ProgramResult result =
      RunGdb("monitor load " + dir.File("prog.out") + "\n" +
             "monitor map 0x10 0x20\n"
             "monitor info\n"
             "detach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // gdb prints a monitor's output where its target's output goes.
  const std::string output = result.out + result.err;
  EXPECT_TRUE(sim->WaitForLine("karvel-sim: loaded " + dir.File("prog.out") +
                               " (14 bytes) into CPU_1"));
  for (const char *text :
       {"CPU_1: load of ", "CPU_1: memory map set to 0x00000010 0x00000020",
        "label:            CPU_1", "target type:      8716 (2-byte units)"})
    EXPECT_TRUE(Contains(output, text)) << text << "\n" << output;
}

TEST_F(ToolsGdbAgainstSim, ASecondSessionFollowsADetach) {
  const ProgramResult first = RunGdb("set {int}0x300 = 0x0badf00d\n"
                                     "detach\n");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(Contains(first.out, "detached")) << first.out;
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: gdb disconnected"));
  const ProgramResult second = RunGdb("x/1wx 0x300\n"
                                      "detach\n");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(Contains(second.out, "0x300:\t0x0badf00d")) << second.out;
}

// The README's gdb script against the demo's simulator, with the bridge as
// the README starts it (no --events: the script interrupts by itself).
TEST(ToolsGdbDemoScript, ReadsWritesPausesResumesAndDetaches) {
  const std::string gdb = GdbProgram();
  ASSERT_FALSE(gdb.empty())
      << "gdb-multiarch is missing: run scripts/install-deps.sh";
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim")}, dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  ChildProcess bridge({Bridge(), "--listen", "127.0.0.1:0"}, dir.Path(), {},
                      BridgeOptions());
  ASSERT_TRUE(bridge.WaitForErrorLine(Listening));
  const std::string &line = bridge.ErrorLines().back();
  const std::string port =
      line.substr(line.find(Listening) + std::string(Listening).size());
  const ProgramResult result = KarvelTest::RunProgram(
      {gdb, "-nx", "-batch", "-ex",
       "target remote 127.0.0.1:" + port.substr(0, port.find(' ')), "-x",
       std::string(KARVEL_SOURCE_DIR) + "/docs/gdb-demo.gdb"},
      dir.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string output = result.out + result.err;
  for (const char *text :
       {"0x200:\t0xdeadbeef\t0x12345678", "$1 = (void (*)()) 0x1000",
        "$2 = 0x33", "Program received signal SIGINT",
        "label:            CPU_1", "[Inferior 1 (Remote target) detached]"})
    EXPECT_TRUE(Contains(output, text)) << text << "\n" << output;
  EXPECT_FALSE(Contains(output, "Error")) << output;
  for (const char *text : {"karvel-gdbserver: paused CPU_1 for gdb",
                           "karvel-gdbserver: resumed CPU_1",
                           "karvel-gdbserver: paused CPU_1 at gdb's interrupt",
                           "karvel-gdbserver: resumed CPU_1 as gdb detached",
                           "karvel-gdbserver: gdb disconnected"})
    EXPECT_TRUE(bridge.WaitForErrorLine(text)) << text;

  // What the script left on the CPU, seen by another trace tool.
  dir.Enter();
  TargetAdapter *cpu = nullptr;
  ASSERT_EQ(NewTargetAdapter("CPU_1", &cpu), 0);
  ASSERT_NE(cpu, nullptr);
  std::vector<int> words(2, 0);
  EXPECT_EQ(cpu->MemoryRead(words.data(), 0x100, 4, 0), 0);
  EXPECT_EQ(static_cast<unsigned>(words[0]), 0xdeadbeefu);
  EXPECT_EQ(words[1], 0x12345678);
  int id = -1;
  int value = 0;
  ASSERT_EQ(cpu->GetRegisterId("R3", &id), 0);
  EXPECT_EQ(cpu->RegisterRead(id, &value), 0);
  EXPECT_EQ(value, 0x33);
  FreeTargetAdapter(cpu);
  // A whole session and its stop leave standard output empty.
  bridge.Signal(SIGTERM);
  EXPECT_EQ(bridge.WaitForEnd(std::chrono::seconds(60)), 0);
  EXPECT_TRUE(bridge.Lines().empty()) << bridge.Lines().front();
  EXPECT_TRUE(bridge.WaitForErrorLine("karvel-gdbserver: stopped"));
}

// A client of our own, for what gdb never sends.
class RawClient {
public:
  explicit RawClient(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address),
                          sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  bool Connected() const { return connected; }
  int Fd() const { return fd; }
  void Send(const std::string &bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  /// Reads until `expected` has arrived whole (a safety net of a minute).
  std::string ReadUntil(const std::string &expected) {
    while (!Contains(received, expected)) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 60000) <= 0)
        break;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    std::string all;
    all.swap(received);
    return all;
  }

private:
  int fd;
  bool connected = false;
  std::string received;
};

// What is not gdb does not hold the CPU's one gdb slot: a Karvel tool
// given the bridge's port (an Ice client, which waits for the server to
// speak), Ice's own magic, an HTTP client. Each is named and closed, and a
// gdb after them is served.
TEST_F(ToolsGdbAgainstSim, ClientsThatAreNotGdbAreNamedAndFreeTheSlot) {
  ChildProcess karvel({KarvelTest::ToolPath("karvel"), "--connect",
                       "127.0.0.1:" + std::to_string(port), "info"},
                      dir.Path());
  EXPECT_TRUE(bridge->WaitForErrorLine(
      "to the gdb port of CPU_1: it sent nothing within 1 s, and gdb speaks "
      "first (an Ice client, such as karvel --connect given the bridge's "
      "port?)"));
  EXPECT_NE(karvel.WaitForEnd(std::chrono::seconds(60)), 0);
  const std::pair<std::string, std::string> spoken[] = {
      {std::string("IceP\x01\x00\x01\x00\x03\x00", 10),
       ": it speaks Ice, not gdb's remote protocol"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       ": it is not gdb: it began with \"GET / HTTP/1.1\\x0d\\x0a\""},
  };
  for (const auto &client : spoken) {
    RawClient other(port);
    ASSERT_TRUE(other.Connected());
    other.Send(client.first);
    EXPECT_TRUE(bridge->WaitForErrorLine(client.second)) << client.second;
  }
  for (const std::string &line : bridge->ErrorLines())
    EXPECT_FALSE(Contains(line, "gdb connected")) << line;
  const ProgramResult result = RunGdb("x/1wx 0x200\ndetach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "0x200:\t0x")) << result.out;
}

// Asks for many large replies and reads none of them.
void Stall(RawClient &client) {
  client.Send("+");
  std::string requests;
  for (int i = 0; i < 64; ++i)
    requests += KarvelGdb::FramePacket("m0,20000");
  client.Send(requests);
}

// A gdb that stops reading: the bridge drops it at the send deadline
// instead of blocking, and serves the next gdb.
TEST_F(ToolsGdbAgainstSim, AGdbThatStopsReadingIsDropped) {
  RawClient stalled(port);
  ASSERT_TRUE(stalled.Connected());
  Stall(stalled);
  EXPECT_TRUE(bridge->WaitForErrorLine("read nothing for 5 s; dropped it"));
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: gdb disconnected"));
  const ProgramResult result = RunGdb("x/1wx 0x200\ndetach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "0x200:\t0x")) << result.out;
}

// SIGTERM while a send to such a gdb waits: the bridge stops then, not at
// the deadline.
TEST_F(ToolsGdbAgainstSim, SigtermStopsTheBridgeWhileASendWaits) {
  RawClient stalled(port);
  ASSERT_TRUE(stalled.Connected());
  Stall(stalled);
  // The bridge waits once the client's receive queue stops growing.
  int queued = -1;
  for (int i = 0; i < 600; ++i) {
    int now = 0;
    ASSERT_EQ(::ioctl(stalled.Fd(), FIONREAD, &now), 0);
    if (now > 0 && now == queued)
      break;
    queued = now;
    ::poll(nullptr, 0, 50);
  }
  ASSERT_GT(queued, 0);
  EXPECT_EQ(bridge->Stop(), 0);
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: stopped"));
  for (const std::string &line : bridge->ErrorLines())
    EXPECT_FALSE(Contains(line, "dropped it")) << line;
  bridge.reset();
}

TEST_F(ToolsGdbAgainstSim, BrokenPacketsGetErrorsAndABrokenClientIsSurvived) {
  {
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    const std::string invalid = KarvelGdb::FramePacket("E16");
    client.Send("$g#00");
    EXPECT_EQ(client.ReadUntil("-"), "-");
    client.Send(KarvelGdb::FramePacket(std::string(0x5000, 'm')));
    EXPECT_EQ(client.ReadUntil(invalid), "+" + invalid);
    client.Send(KarvelGdb::FramePacket("X200,1:}"));
    EXPECT_EQ(client.ReadUntil(invalid), "+" + invalid);
    client.Send("+" + KarvelGdb::FramePacket("m200,2"));
    const std::string zeroes = KarvelGdb::FramePacket("0000");
    EXPECT_EQ(client.ReadUntil(zeroes), "+" + zeroes);
    client.Send("$m200,1");
    client.Close();
  }
  EXPECT_TRUE(bridge->WaitForErrorLine(
      "karvel-gdbserver: gdb left in the middle of a packet"));
  // And the next one is served as ever.
  const ProgramResult result = RunGdb("x/1wx 0x200\ndetach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "0x200:\t0x00000000")) << result.out;
}

TEST(ToolsGdbServerCommandLine, HelpVersionAndBadCommandLines) {
  ScratchDir dir;
  ProgramResult result =
      KarvelTest::RunProgram({Bridge(), "--help"}, dir.Path());
  EXPECT_EQ(result.status, 0);
  for (const char *text : {"--cpu", "LABEL[:PORT]", "--listen", "--tdesc",
                           "--events", "--call-timeout", "--version",
                           "Exit status (the same for every Karvel tool)"})
    EXPECT_TRUE(Contains(result.out, text)) << text;
  result = KarvelTest::RunProgram({Bridge(), "--version"}, dir.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(Contains(result.out, "karvel-gdbserver 1.")) << result.out;
  // Each with the reason a bad command line gets; none reaches the config.
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{"--frobnicate"}, "The following argument was not expected"},
      {{"--listen", "127.0.0.1"}, "--listen: wants HOST:PORT, not 127.0.0.1"},
      {{"--listen", "127.0.0.1:99999"},
       "--listen: port 99999 is out of range (0 to 65535)"},
      {{"--listen", "127.0.0.1:-1"},
       "--listen: port -1 is out of range (0 to 65535)"},
      {{"--listen", "127.0.0.1:"}, "--listen: port '' is not a number"},
      {{"--listen", "[::1]:21x"}, "--listen: port '21x' is not a number"},
      {{"--cpu"}, "--cpu"},
      {{"--cpu", "CPU_1:70000"}, "--cpu: port 70000 is out of range"},
      {{"--cpu", ":2000"}, "--cpu: wants LABEL or LABEL:PORT, not :2000"},
      {{"--call-timeout", "0"}, "--call-timeout"},
      {{"--events", "--events-topic", "t"}, "--events excludes --events-topic"},
  };
  for (const auto &c : usage) {
    std::vector<std::string> argv = {Bridge()};
    argv.insert(argv.end(), c.first.begin(), c.first.end());
    result = KarvelTest::RunProgram(argv, dir.Path());
    EXPECT_EQ(result.status, 2) << c.first.back() << ": " << result.err;
    EXPECT_EQ(result.err.find("karvel-gdbserver: "), 0u) << result.err;
    EXPECT_TRUE(Contains(result.err, c.second)) << result.err;
    EXPECT_TRUE(Contains(result.err, "Try 'karvel-gdbserver --help'."))
        << result.err;
  }
}

// Holds a loopback port the way another server would.
class BusyPort {
public:
  BusyPort() : port(KarvelTest::PickFreePort()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address),
                   sizeof address) == 0 &&
            ::listen(fd, 1) == 0;
  }
  ~BusyPort() { ::close(fd); }

  const int port;
  bool bound = false;

private:
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
};

// Every failure to start, with the status of the shared table and the
// reason's start.
TEST(ToolsGdbServerCommandLine, FailuresToStartExitWithTheSharedStatuses) {
  ScratchDir none;
  ScratchDir keyless;
  KarvelTest::WriteFile(keyless.File(ConfigName), "Ice.Trace.Network=0\n");
  ScratchDir silent;
  const int factoryPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(silent.File(ConfigName),
                        KarvelTest::LoopbackConfig(factoryPort));
  BusyPort busy;
  ASSERT_TRUE(busy.bound);
  ScratchDir brokerBusy;
  KarvelTest::WriteFile(
      brokerBusy.File(ConfigName),
      KarvelTest::LoopbackConfig(KarvelTest::PickFreePort(), busy.port));
  const std::string busyListen = "127.0.0.1:" + std::to_string(busy.port);
  // A topic manager that is not there.
  ScratchDir stormless;
  KarvelTest::WriteFile(
      stormless.File(ConfigName),
      KarvelTest::LoopbackConfig(factoryPort) +
          "IceStorm.TopicManager.Proxy=KarvelIceStorm/"
          "TopicManager:" +
          KarvelTest::LoopbackEndpoint(KarvelTest::PickFreePort()) + "\n");
  KarvelTest::WriteFile(silent.File("empty.xml"), "<target/>\n");

  struct Case {
    const ScratchDir &dir;
    std::vector<std::string> arguments;
    int status;
    std::string reason;
    /// Also in the reason, further on.
    std::string detail = {};
  };
  const Case cases[] = {
      {none,
       {},
       3,
       "karvel-gdbserver: no trace_client_config.txt in " + none.Path() +
           " (copy the sample " KARVEL_SOURCE_DIR
           "/config/trace_client_config.txt here, or give --config FILE or "
           "--connect HOST:PORT)\n",
       {}},
      {keyless,
       {},
       3,
       "karvel-gdbserver: no TargetAdapterFactory.Proxy in "
       "trace_client_config.txt",
       {}},
      {silent,
       {"--listen", "127.0.0.1:0"},
       4,
       "karvel-gdbserver: cannot reach the debugger: nothing is listening at " +
           KarvelTest::LoopbackEndpoint(factoryPort) +
           " (start karvel-sim or the debugger, or correct "
           "TargetAdapterFactory.Proxy in trace_client_config.txt)\n",
       {}},
      {silent,
       {"--listen", busyListen},
       4,
       "karvel-gdbserver: cannot listen on " + busyListen + ": ",
       "Address already in use (another server has it: give CPU_1 another "
       "port with --cpu CPU_1:PORT or --listen HOST:PORT; 0 picks a free "
       "one)\n"},
      {silent,
       {"--listen", "127.0.0.1:0", "--cpu", "CPU_1", "--cpu",
        "CPU_2:" + std::to_string(busy.port)},
       4,
       "karvel-gdbserver: cannot listen on " + busyListen + ": ",
       "(another server has it: give CPU_2 another port with --cpu "
       "CPU_2:PORT; 0 picks a free one)\n"},
      {brokerBusy,
       {"--events", "--listen", "127.0.0.1:0"},
       4,
       "karvel-gdbserver: cannot listen on " +
           KarvelTest::LoopbackEndpoint(busy.port),
       ": Address already in use (is karvel-events or another bridge "
       "there?"},
      {silent,
       {"--events-topic", "t", "--listen", "127.0.0.1:0"},
       3,
       "karvel-gdbserver: no IceStorm.TopicManager.Proxy in "
       "trace_client_config.txt\n",
       {}},
      {stormless,
       {"--events-topic", "t", "--listen", "127.0.0.1:0"},
       4,
       "karvel-gdbserver: cannot subscribe to topic t: ",
       {}},
      {silent,
       {"--tdesc", silent.File("missing.xml")},
       1,
       "karvel-gdbserver: cannot read " + silent.File("missing.xml") + "\n",
       {}},
      {silent,
       {"--tdesc", silent.File("empty.xml")},
       1,
       "karvel-gdbserver: " + silent.File("empty.xml") +
           " describes no register\n",
       {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {Bridge()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = KarvelTest::RunProgram(argv, c.dir.Path());
    EXPECT_EQ(result.status, c.status) << c.reason << "\n" << result.err;
    EXPECT_EQ(result.err.find(c.reason), 0u) << c.reason << "\n" << result.err;
    EXPECT_TRUE(Contains(result.err, c.detail)) << c.detail << "\n"
                                                << result.err;
    EXPECT_FALSE(Contains(result.out, "listening on")) << result.out;
  }
}

TEST(ToolsGdbServerCommandLine, AnUnpublishedLabelExitsFive) {
  ScratchDir dir;
  const int factoryPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(factoryPort));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  const ProgramResult result = KarvelTest::RunProgram(
      {Bridge(), "--cpu", "cpu_1", "--listen", "127.0.0.1:0"}, dir.Path());
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_EQ(result.err,
            "karvel-gdbserver: no CPU labelled 'cpu_1' at " +
                KarvelTest::LoopbackEndpoint(factoryPort) +
                " (karvel list shows the published labels; give one with "
                "--cpu)\n");
  EXPECT_EQ(sim.Stop(), 0);
}

// The port the bridge listens on for `label`'s gdb, once it says so.
int ListeningPort(ChildProcess &bridge, const std::string &label = "CPU_1") {
  const std::string tail = " for gdb, CPU " + label;
  if (!bridge.WaitForErrorLine(tail))
    return 0;
  for (const std::string &line : bridge.ErrorLines())
    if (Contains(line, Listening) && line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return std::stoi(
          line.substr(line.find(Listening) + std::strlen(Listening)));
  return 0;
}

// gdb's nack asks for the last packet again, and gets it.
TEST_F(ToolsGdbAgainstSim, ANackGetsTheLastPacketAgain) {
  RawClient client(port);
  ASSERT_TRUE(client.Connected());
  const std::string reply = KarvelGdb::FramePacket("0000");
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(client.ReadUntil(reply), "+" + reply);
  client.Send("-");
  EXPECT_EQ(client.ReadUntil(reply), reply);
}

TEST_F(ToolsGdbAgainstSim, ASecondGdbIsRefusedAtOnceWithTheReason) {
  RawClient first(port);
  ASSERT_TRUE(first.Connected());
  const std::string zeroes = KarvelGdb::FramePacket("0000");
  first.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(first.ReadUntil(zeroes), "+" + zeroes);
  const ProgramResult second = RunGdb("info registers\n");
  EXPECT_TRUE(Contains(second.err,
                       "Remote failure reply: E.karvel-gdbserver serves CPU_1 "
                       "to one gdb at a time, and gdb from 127.0.0.1:"))
      << second.err;
  EXPECT_TRUE(bridge->WaitForErrorLine("karvel-gdbserver: refused gdb from "));
  // The first is served on as before.
  first.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(first.ReadUntil(zeroes), "+" + zeroes);
}

// A CPU that has no register named "sp" (the description below names it so,
// and the simulator knows only "SP"): gdb's arm model needs one, so the
// bridge fakes it, and gdb writes memory and the CPU's own registers.
TEST(ToolsGdbWithoutSp, WritesMemoryAndPcThroughFakedCoreRegisters) {
  const std::string gdb = GdbProgram();
  ASSERT_FALSE(gdb.empty());
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  std::string xml = "<?xml version=\"1.0\"?>\n<target version=\"1.0\">\n"
                    "<architecture>arm</architecture>\n"
                    "<feature name=\"org.gnu.gdb.arm.core\">\n";
  for (int i = 0; i <= 12; ++i)
    xml += "<reg name=\"R" + std::to_string(i) + "\" bitsize=\"32\"/>\n";
  xml += "<reg name=\"sp\" bitsize=\"32\"/><reg name=\"lr\" bitsize=\"32\"/>"
         "<reg name=\"PC\" bitsize=\"32\" type=\"code_ptr\"/>"
         "<reg name=\"cpsr\" bitsize=\"32\"/></feature>\n"
         "<feature name=\"org.karvel.cpu\"><reg name=\"ACC\" bitsize=\"32\"/>"
         "</feature>\n</target>\n";
  KarvelTest::WriteFile(dir.File("nosp.xml"), xml);
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim")}, dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  ChildProcess bridge(
      {Bridge(), "--tdesc", dir.File("nosp.xml"), "--listen", "127.0.0.1:0"},
      dir.Path(), {}, BridgeOptions());
  const int port = ListeningPort(bridge);
  ASSERT_NE(port, 0);
  KarvelTest::WriteFile(dir.File("s.gdb"), "set {char}0x40 = 0x99\n"
                                           "set $pc = 0x100\n"
                                           "set $sp = 0x80\n"
                                           "p $sp\n"
                                           "monitor info\n"
                                           "detach\n");
  const ProgramResult result =
      KarvelTest::RunProgram({gdb, "-nx", "-batch", "-ex",
                              "target remote 127.0.0.1:" + std::to_string(port),
                              "-x", dir.File("s.gdb")},
                             dir.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string output = result.out + result.err;
  EXPECT_FALSE(Contains(output, "not available")) << output;
  EXPECT_TRUE(Contains(output, "$1 = 128")) << output;
  EXPECT_TRUE(Contains(output, "faked registers:  sp lr cpsr")) << output;
  dir.Enter();
  TargetAdapter *cpu = nullptr;
  ASSERT_EQ(NewTargetAdapter("CPU_1", &cpu), 0);
  ASSERT_NE(cpu, nullptr);
  std::vector<int> words(1, 0);
  EXPECT_EQ(cpu->MemoryRead(words.data(), 0x20, 1, 0), 0);
  EXPECT_EQ(words[0] & 0xFF, 0x99);
  int id = -1;
  int value = 0;
  ASSERT_EQ(cpu->GetRegisterId("PC", &id), 0);
  EXPECT_EQ(cpu->RegisterRead(id, &value), 0);
  EXPECT_EQ(value, 0x100);
  FreeTargetAdapter(cpu);
  EXPECT_EQ(bridge.Stop(), 0);
}

TEST_F(ToolsGdbAgainstSim, MonitorMemoryRegisterAndRunControlCommands) {
  const ProgramResult result = RunGdb("monitor mww 0x200 0xcafef00d\n"
                                      "monitor mwh 0x204 0x1234\n"
                                      "monitor mdw 0x200 2\n"
                                      "monitor reg R5 0x55\n"
                                      "monitor reg PC\n"
                                      "monitor halt\n"
                                      "monitor resume\n"
                                      "monitor\n"
                                      "detach\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string output = result.out + result.err;
  for (const char *text :
       {"0x00000200: cafef00d 00001234", "R5      0x00000055", "PC      0x",
        "CPU_1 halted", "CPU_1 resumed", "monitor mdw ADDR [COUNT]"})
    EXPECT_TRUE(Contains(output, text)) << text << "\n" << output;
  EXPECT_TRUE(
      bridge->WaitForErrorLine("resumed CPU_1 at gdb's monitor resume"));
  std::vector<int> words(2, 0);
  ASSERT_EQ(cpu->MemoryRead(words.data(), 0x100, 4, 0), 0);
  EXPECT_EQ(static_cast<unsigned>(words[0]), 0xcafef00du);
  EXPECT_EQ(words[1], 0x1234);
  int value = 0;
  ASSERT_EQ(cpu->RegisterRead(RegisterId("R5"), &value), 0);
  EXPECT_EQ(value, 0x55);
  // A usage error is an error for gdb too.
  const ProgramResult bad = RunGdb("monitor map 1\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_TRUE(Contains(bad.out + bad.err, "usage: monitor map FIRST SECOND"))
      << bad.out + bad.err;
}

// A host call that never returns: gdb gets errors within its remotetimeout,
// and SIGTERM stops the bridge while the call still hangs.
TEST(ToolsGdbHungCall, GdbGetsErrorsAndSigtermStopsTheBridge) {
  const std::string gdb = GdbProgram();
  ASSERT_FALSE(gdb.empty());
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events", "--cpu",
                    "label=CPU_1,hang=1"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  ChildProcess bridge(
      {Bridge(), "--listen", "127.0.0.1:0", "--call-timeout", "300"},
      dir.Path(), {}, BridgeOptions());
  const int port = ListeningPort(bridge);
  ASSERT_NE(port, 0);
  // Attaching pauses the CPU: the call that hangs.
  const ProgramResult result =
      KarvelTest::RunProgram({gdb, "-nx", "-batch", "-ex",
                              "target remote 127.0.0.1:" + std::to_string(port),
                              "-ex", "info registers"},
                             dir.Path());
  EXPECT_TRUE(Contains(result.err,
                       "remote failure reply 'E.CPU_1 still has not answered "
                       "an earlier request'"))
      << result.err;
  EXPECT_TRUE(bridge.WaitForErrorLine(
      "karvel-gdbserver: CPU_1 did not answer within 300 ms"));
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_TRUE(bridge.WaitForErrorLine(
      "karvel-gdbserver: stopped while a call to CPU_1 still hangs"));
}

// The debugger goes away and comes back while gdb stays connected: each
// request says why it fails, and the first after the return reaches the CPU.
TEST(ToolsGdbDebuggerRestart, RequestsSayWhyThenReachTheNewDebugger) {
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  auto sim = std::make_unique<ChildProcess>(
      std::vector<std::string>{KarvelTest::ToolPath("karvel-sim"),
                               "--no-events"},
      dir.Path());
  ASSERT_TRUE(sim->WaitForLine("karvel-sim: ready"));
  ChildProcess bridge({Bridge(), "--listen", "127.0.0.1:0"}, dir.Path(), {},
                      BridgeOptions());
  const int port = ListeningPort(bridge);
  ASSERT_NE(port, 0);
  RawClient client(port);
  ASSERT_TRUE(client.Connected());
  const std::string zeroes = KarvelGdb::FramePacket("0000");
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(client.ReadUntil(zeroes), "+" + zeroes);

  EXPECT_EQ(sim->Stop(), 0);
  // gdb 13 reads anything but "Exx" in reply to m as data: the reason goes
  // where gdb shows it, as in the reply to g.
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(client.ReadUntil("#aa"), "+$E05#aa");
  // What the bridge never supports stays unsupported: gdb drops a connection
  // whose vMustReplyEmpty gets an error.
  client.Send(KarvelGdb::FramePacket("vMustReplyEmpty"));
  EXPECT_EQ(client.ReadUntil("#00"), "+$#00");
  client.Send(KarvelGdb::FramePacket("g"));
  const std::string gone = client.ReadUntil("#");
  EXPECT_TRUE(
      Contains(gone, "$E.cannot reach the debugger: nothing is listening at "))
      << gone;
  EXPECT_TRUE(
      bridge.WaitForErrorLine("karvel-gdbserver: cannot reach the debugger: "));
  // A monitor command gets the reason as console output too.
  client.Send(KarvelGdb::FramePacket("qRcmd," + KarvelGdb::ToHex("info")));
  const std::string console = client.ReadUntil("#");
  EXPECT_EQ(console.find("+$O" + KarvelGdb::ToHex("cannot reach the debugger")),
            0u)
      << console;

  sim = std::make_unique<ChildProcess>(
      std::vector<std::string>{KarvelTest::ToolPath("karvel-sim"),
                               "--no-events"},
      dir.Path());
  ASSERT_TRUE(sim->WaitForLine("karvel-sim: ready"));
  // Looked up again at the next request (the monitor's error reply may
  // come first).
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_TRUE(Contains(client.ReadUntil(zeroes), "+" + zeroes));

  // A restart between two requests: the first after it says so.
  EXPECT_EQ(sim->Stop(), 0);
  sim = std::make_unique<ChildProcess>(
      std::vector<std::string>{KarvelTest::ToolPath("karvel-sim"),
                               "--no-events"},
      dir.Path());
  ASSERT_TRUE(sim->WaitForLine("karvel-sim: ready"));
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_EQ(client.ReadUntil("#aa"), "+$E05#aa");
  EXPECT_TRUE(
      bridge.WaitForErrorLine("karvel-gdbserver: the debugger restarted at "));
  // gdb keeps the registers it read until the CPU stops: the user is told.
  EXPECT_TRUE(Contains(bridge.ErrorLines().back(),
                       "until it stops again (maintenance flush "
                       "register-cache drops them)"))
      << bridge.ErrorLines().back();
  client.Send(KarvelGdb::FramePacket("m200,2"));
  EXPECT_TRUE(Contains(client.ReadUntil(zeroes), zeroes));
  client.Close();
  EXPECT_EQ(bridge.Stop(), 0);
}

// One bridge serves CPU_1 and CPU_2 on ports of their own, to two gdbs at
// once: the first waits, connected, until the second has done its work.
TEST(ToolsGdbSeveralCpus, OneBridgeServesTwoCpusToTwoGdbsAtOnce) {
  const std::string gdb = GdbProgram();
  ASSERT_FALSE(gdb.empty());
  ScratchDir dir;
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  ChildProcess sim({KarvelTest::ToolPath("karvel-sim"), "--no-events"},
                   dir.Path());
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));
  ChildProcess bridge({Bridge(), "--cpu", "CPU_1", "--cpu", "CPU_2:0",
                       "--listen", "127.0.0.1:0"},
                      dir.Path(), {}, BridgeOptions());
  const int first = ListeningPort(bridge, "CPU_1");
  const int second = ListeningPort(bridge, "CPU_2");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  KarvelTest::WriteFile(dir.File("a.gdb"),
                        "set {int}0x300 = 0x11111111\n"
                        "echo a-wrote\\n\n"
                        "python\n"
                        "import os, time\n"
                        "while not os.path.exists('go'): time.sleep(0.02)\n"
                        "end\n"
                        "x/1wx 0x300\n"
                        "detach\n");
  ChildProcess a({gdb, "-nx", "-batch", "-ex",
                  "target remote 127.0.0.1:" + std::to_string(first), "-x",
                  dir.File("a.gdb")},
                 dir.Path());
  ASSERT_TRUE(a.WaitForLine("a-wrote"));
  KarvelTest::WriteFile(dir.File("b.gdb"), "set {int}0x300 = 0x22222222\n"
                                           "x/1wx 0x300\n"
                                           "detach\n");
  const ProgramResult b = KarvelTest::RunProgram(
      {gdb, "-nx", "-batch", "-ex",
       "target remote 127.0.0.1:" + std::to_string(second), "-x",
       dir.File("b.gdb")},
      dir.Path());
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(Contains(b.out, "0x300:\t0x22222222")) << b.out;
  KarvelTest::WriteFile(dir.File("go"), "");
  EXPECT_TRUE(a.WaitForLine("0x300:\t0x11111111"));
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(bridge.Stop(), 0);
}

} // namespace
