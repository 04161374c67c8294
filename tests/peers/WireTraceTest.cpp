// SPDX-License-Identifier: MIT
// The bridge with Ice's protocol trace on, read as a peer's developer would:
// every message the library sends, in both roles and to the broker, must be
// protocol 1.0 with encoding 1.0. Ice's trace names a message's encoding
// whenever it is not 1.0, so a second run with a deployment that overrides
// the encoding shows that the check sees it.
#include "PeerSupport.h"
#include "TestSupport.h"
#include "WireTap.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KarvelPeer::WireMessage;
using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

constexpr const char *ConfigName = "trace_client_config.txt";

// One message as Ice's protocol trace prints it: "-- <date> <time> Protocol:
// <event>", then indented "key = value" lines.
struct TracedMessage {
  std::string event; // "sending request", "received reply", ...
  std::map<std::string, std::string> fields;
};

std::vector<TracedMessage> ParseProtocolTrace(const std::string &text) {
  std::vector<TracedMessage> messages;
  std::istringstream lines(text);
  bool inMessage = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t protocol = line.find(" Protocol: ");
    if (line.rfind("-- ", 0) == 0 && protocol != std::string::npos) {
      std::string event = line.substr(protocol + 11);
      event.erase(event.find_last_not_of(' ') + 1);
      messages.push_back({event, {}});
      inMessage = true;
      continue;
    }
    const std::size_t equals = line.find(" = ");
    if (!inMessage || line.rfind("   ", 0) != 0 ||
        equals == std::string::npos) {
      inMessage = false;
      continue;
    }
    const std::size_t keyStart = line.find_first_not_of(' ');
    messages.back().fields[line.substr(keyStart, equals - keyStart)] =
        line.substr(equals + 3);
  }
  return messages;
}

bool Sent(const TracedMessage &message) {
  return message.event.rfind("sending", 0) == 0;
}

// Ice writes only protocol 1.0 headers; the encoding of a request or reply
// body is traced when it is not 1.0, and the header's own fields say which
// protocol message it is.
std::vector<std::string>
NotOneZero(const std::vector<TracedMessage> &messages) {
  std::vector<std::string> wrong;
  for (const TracedMessage &message : messages) {
    if (!Sent(message))
      continue;
    const auto encoding = message.fields.find("encoding");
    const auto type = message.fields.find("message type");
    const bool knownType =
        type != message.fields.end() && (type->second.rfind("0 (", 0) == 0 ||
                                         type->second.rfind("1 (", 0) == 0 ||
                                         type->second.rfind("2 (", 0) == 0 ||
                                         type->second.rfind("3 (", 0) == 0 ||
                                         type->second.rfind("4 (", 0) == 0);
    if ((encoding != message.fields.end() && encoding->second != "1.0") ||
        !knownType)
      wrong.push_back(
          message.event + " " +
          (type == message.fields.end() ? "?" : type->second) + " encoding " +
          (encoding == message.fields.end() ? "1.0" : encoding->second));
  }
  return wrong;
}

std::set<std::string> SentEvents(const std::vector<TracedMessage> &messages) {
  std::set<std::string> events;
  for (const TracedMessage &message : messages)
    if (Sent(message))
      events.insert(message.event);
  return events;
}

std::set<std::string>
SentOperations(const std::vector<TracedMessage> &messages) {
  std::set<std::string> operations;
  for (const TracedMessage &message : messages) {
    const auto operation = message.fields.find("operation");
    if (Sent(message) && operation != message.fields.end())
      operations.insert(operation->second);
  }
  return operations;
}

// What the wire carried that is not protocol 1.0 with encoding 1.0, or could
// not be read as an Ice message.
std::vector<std::string>
WireNotOneZero(const std::vector<WireMessage> &messages, bool fromDialer) {
  std::vector<std::string> wrong;
  for (const WireMessage &message : messages) {
    if (message.fromDialer != fromDialer)
      continue;
    const bool hasBody = message.type == 0 || message.type == 2;
    if (message.header != "IceP 1.0 1.0" || !message.error.empty() ||
        (hasBody && message.body != "1.0") || message.type < 0 ||
        message.type > 4)
      wrong.push_back(message.header + " type " + std::to_string(message.type) +
                      " body " + message.body + " " + message.error);
  }
  return wrong;
}

std::set<std::string> WireOperations(const std::vector<WireMessage> &messages,
                                     bool fromDialer) {
  std::set<std::string> operations;
  for (const WireMessage &message : messages)
    if (message.fromDialer == fromDialer && message.type == 0)
      operations.insert(message.operation);
  return operations;
}

// The bridge on loopback: the event monitor, the simulated debugger with its
// trace in a file, and trace-tool commands with their trace on stderr.
class PeerWireTrace : public ::testing::Test {
protected:
  void SetUp() override {
    do
      brokerPort = KarvelTest::PickFreePort();
    while (brokerPort == factoryPort);
  }

  // The shipped sample on the given ports, with the protocol trace on.
  std::string Config(int factory, int broker, const std::string &extra) const {
    return KarvelPeer::SampleConfig(
               "trace_client_config.txt",
               {{"-p 10000", "-p " + std::to_string(factory)},
                {"-p 10001", "-p " + std::to_string(broker)},
                {"#Ice.Trace.Protocol=1", "Ice.Trace.Protocol=1"}}) +
           extra;
  }
  std::string Config(const std::string &extra) const {
    return Config(factoryPort, brokerPort, extra);
  }

  ProgramResult Karvel(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {KarvelTest::ToolPath("karvel")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramResult result = KarvelTest::RunProgram(argv, tool.Path());
    clientTrace += result.err;
    return result;
  }

  ScratchDir debugger;
  ScratchDir tool;
  ScratchDir monitor;
  const int factoryPort = KarvelTest::PickFreePort();
  int brokerPort = 0;
  std::string clientTrace;
};

// Ice's trace shows each message's encoding; relays between the peers show
// the protocol and encoding bytes of the very same messages.
TEST_F(PeerWireTrace, EveryMessageTheLibrarySendsIsProtocolAndEncoding10) {
  KarvelPeer::WireTap toDebugger(factoryPort);
  KarvelPeer::WireTap toMonitor(brokerPort);
  // The monitor is not the library: its trace would only be noise.
  KarvelTest::WriteFile(monitor.File(ConfigName),
                        Config("Ice.Trace.Protocol=0\n"));
  // The debugger hands out CPU proxies through the relay too.
  KarvelTest::WriteFile(
      debugger.File(ConfigName),
      Config(factoryPort, toMonitor.Port(),
             "Ice.LogFile=" + debugger.File("ice-trace.log") + "\n" +
                 "TargetAdapterFactory.PublishedEndpoints=" +
                 KarvelTest::LoopbackEndpoint(toDebugger.Port()) + "\n"));
  KarvelTest::WriteFile(tool.File(ConfigName),
                        Config(toDebugger.Port(), brokerPort, ""));
  const std::string programFile = tool.File("program.out");
  KarvelTest::WriteFile(programFile, "image");

  KarvelTest::EventsProcess events(monitor.Path());
  ASSERT_TRUE(events.Ready());
  KarvelTest::SimProcess sim(debugger.Path());
  ASSERT_TRUE(sim.Ready());

  // Every remote operation the library's client has, one run each.
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"write", "0x100", "0x11223344", "--page", "3", "--width", "4"},
      {"read", "0x100", "2", "--page", "3"},
      {"reg", "PC", "0x400"},
      {"pause"},
      {"resume"},
      {"load", programFile},
      {"map", "0x10", "0x20"},
      {"--cpu", "NOPE", "info"},
  };
  for (const auto &command : commands) {
    const ProgramResult result = Karvel(command);
    EXPECT_EQ(result.status, command[0] == "--cpu" ? 5 : 0)
        << ::testing::PrintToString(command) << "\n"
        << result.out;
  }
  ASSERT_TRUE(events.WaitForLine("OnFileDownloadComplete CPU_1"));
  EXPECT_EQ(sim.Stop(), 0);
  ASSERT_TRUE(events.WaitForLine("OnDisconnect CPU_2"));
  EXPECT_EQ(events.Stop(), 0);

  const auto serverSide =
      ParseProtocolTrace(KarvelTest::ReadFile(debugger.File("ice-trace.log")));
  const auto clientSide = ParseProtocolTrace(clientTrace);
  EXPECT_EQ(NotOneZero(serverSide), std::vector<std::string>{});
  EXPECT_EQ(NotOneZero(clientSide), std::vector<std::string>{});

  // The check saw each kind of message each role sends.
  const std::set<std::string> serverEvents = SentEvents(serverSide);
  for (const char *event :
       {"sending validate connection", "sending reply", "sending request"})
    EXPECT_EQ(serverEvents.count(event), 1u) << event;
  EXPECT_EQ(SentEvents(clientSide).count("sending request"), 1u);
  const std::set<std::string> clientOperations = SentOperations(clientSide);
  // The debugger serves the lookup facet, so a new client finds the CPU and
  // its description in one call, and the typed facet, so the memory
  // transfers go through it, each with its type query.
  for (const char *operation :
       {"ice_isA", "Find", "GetSiliconRevision", "IsSimulator", "GetType",
        "MemoryWriteAligned", "MemoryReadTyped",
        "GetRegisterId", "RegisterWrite", "RegisterRead", "TargetPause",
        "TargetResume", "LoadOutFile", "ModifyMemoryMap"})
    EXPECT_EQ(clientOperations.count(operation), 1u) << operation;
  const std::set<std::string> serverOperations = SentOperations(serverSide);
  for (const char *operation :
       {"ice_isA", "OnPreConnect", "OnConnect", "OnChangedPC", "OnTargetHalt",
        "OnTargetPreRun", "OnTargetRun", "OnFileDownloadComplete",
        "OnPreDisconnect", "OnDisconnect"})
    EXPECT_EQ(serverOperations.count(operation), 1u) << operation;

  // On the wire: the trace tool's requests, the debugger's replies and
  // validations, and the debugger's event requests, byte by byte.
  const auto trafficToDebugger = toDebugger.Messages();
  const auto trafficToMonitor = toMonitor.Messages();
  EXPECT_EQ(WireNotOneZero(trafficToDebugger, true),
            std::vector<std::string>{});
  EXPECT_EQ(WireNotOneZero(trafficToDebugger, false),
            std::vector<std::string>{});
  EXPECT_EQ(WireNotOneZero(trafficToMonitor, true), std::vector<std::string>{});
  // The tools' own questions (the bounded ping before a first lookup, the
  // listing behind a label suggestion) go through communicators of the
  // tools, not the library's; the check above holds them to 1.0 too.
  const auto library = [](std::set<std::string> operations) {
    operations.erase("ice_ping");
    operations.erase("List");
    operations.erase("ListCpus");
    operations.erase("ListStates");
    return operations;
  };
  EXPECT_EQ(library(WireOperations(trafficToDebugger, true)), clientOperations);
  EXPECT_EQ(library(WireOperations(trafficToMonitor, true)), serverOperations);
  std::size_t replies = 0;
  for (const WireMessage &message : trafficToDebugger)
    replies += !message.fromDialer && message.type == 2;
  EXPECT_GE(replies, clientOperations.size());
}

TEST_F(PeerWireTrace, BothChecksSeeADeploymentThatOverridesTheEncoding) {
  KarvelPeer::WireTap toDebugger(factoryPort);
  KarvelTest::WriteFile(debugger.File(ConfigName), Config(""));
  KarvelTest::WriteFile(tool.File(ConfigName),
                        Config(toDebugger.Port(), brokerPort,
                               "Ice.Default.EncodingVersion=1.1\n"));
  KarvelTest::SimProcess sim(debugger.Path(), {"--no-events"});
  ASSERT_TRUE(sim.Ready());
  EXPECT_EQ(Karvel({"--cpu", "NOPE", "info"}).status, 5);
  EXPECT_EQ(sim.Stop(), 0);

  const std::vector<std::string> traced =
      NotOneZero(ParseProtocolTrace(clientTrace));
  ASSERT_FALSE(traced.empty()) << clientTrace;
  EXPECT_EQ(traced.front(), "sending request 0 (request) encoding 1.1");
  // Ice keeps the header at 1.0; the body says 1.1.
  const std::vector<std::string> onWire =
      WireNotOneZero(toDebugger.Messages(), true);
  ASSERT_FALSE(onWire.empty());
  EXPECT_EQ(onWire.front(), "IceP 1.0 1.0 type 0 body 1.1 ");
}

} // namespace
