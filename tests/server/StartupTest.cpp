// SPDX-License-Identifier: MIT
// Service start-up behind SrvAddTargetAdapter: failed starts are logged and
// repeated by the next call, a successful one happens once.
#include "FakeHost.h"
#include "ServerHarness.h"

#include "boundary/ProcessState.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KarvelTest {
namespace {

// A listening socket that holds a loopback port until closed.
class PortHolder {
public:
  // Failure is recorded, not thrown: if socket or bind fails, listen is skipped and Holding()
  // answers false, so the caller has to check it.
  explicit PortHolder(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    holding = ::bind(fd, reinterpret_cast<sockaddr *>(&address),
                     sizeof address) == 0 &&
              ::listen(fd, 1) == 0;
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder &) = delete;
  PortHolder &operator=(const PortHolder &) = delete;
  bool Holding() const { return holding; }
  // Setting fd to -1 makes a second call harmless. The remedy releases first and the destructor
  // again later, when the same descriptor number may already belong to another socket.
  void Release() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }

private:
  int fd = -1;
  bool holding = false;
};

// Counts exact matches of the message part; each comparison adds 0 or 1, so a line that merely
// contains the text does not count.
std::size_t CountMessages(const std::vector<std::string> &lines,
                          const std::string &message) {
  std::size_t count = 0;
  for (const std::string &line : lines)
    count += LogMessage(line) == message;
  return count;
}

// A start that fails, then the remedy, then the start that works.
struct FailedStart {
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char *name;
  /// Breaks the start; returns the remedy.
  std::function<std::function<void()>(ServerFixture &)> breakStart;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const FailedStart &row, std::ostream *out) { *out << row.name; }

class ServerStartup : public ::testing::TestWithParam<FailedStart> {};

TEST_P(ServerStartup, FailedStartIsLoggedAndRepeatedByTheNextAdd) {
  ServerFixture::Options options;
  options.traceLogging = "1";
  // Each row decides what configuration exists, so the fixture must not write a valid one first.
  options.writeConfig = false;
  ServerFixture server(options);
  // The remedy may refer to the server or own the held port, so it is kept in a local that is
  // destroyed before the server.
  const std::function<void()> remedy = GetParam().breakStart(server);
  FakeHost host;

  // Called directly for a single attempt; the exact log count below depends on that.
  EXPECT_EQ(-1, SrvAddTargetAdapter(1, &host));
  // A failed start leaves no service behind, asks the host nothing and does not register it, so
  // removing it is refused too.
  EXPECT_FALSE(Karvel::ProcessRuntime::Peek()->server.service);
  EXPECT_TRUE(host.Calls().empty());
  EXPECT_EQ(-1, SrvRemoveTargetAdapter(&host));

  std::vector<std::string> lines = server.LogLines();
  // Exactly the two lines: an exception Ice prints over several lines still
  // makes one log line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ("M    ", LogMarks(lines[0]));
  EXPECT_EQ("Karvel Server: initializing service", LogMessage(lines[0]));
  EXPECT_EQ("    E", LogMarks(lines[1]));
  // rfind from position 0 is a prefix test. The cause differs from row to row, so the next check
  // only requires that some text follows the prefix.
  EXPECT_EQ(0u, LogMessage(lines[1]).rfind("Karvel Server: ", 0));
  EXPECT_GT(LogMessage(lines[1]).size(), std::string("Karvel Server: ").size());
  EXPECT_EQ(0u, CountMessages(lines, "Karvel Server: service initialized"));

  remedy();
  EXPECT_EQ(0, server.Add(1, &host));
  EXPECT_TRUE(Karvel::ProcessRuntime::Peek()->server.service);
  auto proxy = server.Find("CPU_A");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(13, proxy->TargetPause());

  lines = server.LogLines();
  // Started over: a second attempt (more, should the fresh port have been
  // taken meanwhile) and one success.
  EXPECT_LE(2u, CountMessages(lines, "Karvel Server: initializing service"));
  EXPECT_EQ(1u, CountMessages(lines, "Karvel Server: service initialized"));
}

INSTANTIATE_TEST_SUITE_P(
    ServerCauses, ServerStartup,
    ::testing::Values(
        FailedStart{"NoConfigurationFile",
                    [](ServerFixture &server) -> std::function<void()> {
                      return [&server] { server.WriteConfig(); };
                    }},
        FailedStart{"EmptyConfigurationFile",
                    [](ServerFixture &server) -> std::function<void()> {
                      KarvelTest::WriteFile(
                          server.Dir().File("trace_client_config.txt"), "");
                      return [&server] { server.WriteConfig(); };
                    }},
        FailedStart{"MalformedEndpoints",
                    [](ServerFixture &server) -> std::function<void()> {
                      KarvelTest::WriteFile(
                          server.Dir().File("trace_client_config.txt"),
                          "TargetAdapterFactory.Endpoints=tcp -h 127.0.0.1 "
                          "-p notaport\n");
                      return [&server] { server.WriteConfig(); };
                    }},
        FailedStart{"EndpointsInUse",
                    [](ServerFixture &server) -> std::function<void()> {
                      // The configuration is valid here, which leaves the occupied port as the
                      // reason for the failure.
                      server.WriteConfig();
                      // Shared because std::function needs a copyable callable and PortHolder
                      // cannot be copied. The returned remedy keeps the port taken after this
                      // lambda ends.
                      auto holder = std::make_shared<PortHolder>(server.Port());
                      EXPECT_TRUE(holder->Holding());
                      return [holder] { holder->Release(); };
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerStartupOnce, LaterAddsReuseTheRunningService) {
  ServerFixture::Options options;
  options.traceLogging = "1";
  ServerFixture server(options);
  FakeHost first;
  FakeHost second;
  ASSERT_EQ(0, server.Add(1, &first));
  // Holding this pointer keeps the first communicator alive, so an equal pointer later cannot be a
  // new one at a reused address.
  const auto communicator = Karvel::ProcessRuntime::Peek()->server.service->Communicator();
  // Counted rather than assumed to be 1, since the first Add may have needed several attempts;
  // only a rise after the second add would mean another start.
  const std::size_t starts =
      CountMessages(server.LogLines(), "Karvel Server: initializing service");
  ASSERT_EQ(0, SrvAddTargetAdapter(2, &second));
  EXPECT_EQ(communicator, Karvel::ProcessRuntime::Peek()->server.service->Communicator());
  const std::vector<std::string> lines = server.LogLines();
  EXPECT_EQ(starts,
            CountMessages(lines, "Karvel Server: initializing service"));
  EXPECT_EQ(1u, CountMessages(lines, "Karvel Server: service initialized"));
}

TEST(ServerStartupOnce, ServiceSpeaksEncodingOneZero) {
  ServerFixture server;
  FakeHost host;
  ASSERT_EQ(0, server.Add(1, &host));
  const auto properties =
      Karvel::ProcessRuntime::Peek()->server.service->Communicator()->getProperties();
  EXPECT_EQ("1.0", properties->getProperty("Ice.Default.EncodingVersion"));
  EXPECT_EQ("0", properties->getProperty("Ice.Warn.UnknownProperties"));
  // Creating the proxy sends no request. Its encoding comes from the communicator's defaults, so
  // this shows the property took effect and was not merely stored.
  const auto factory =
      Karvel::ProcessRuntime::Peek()->server.service->ObjectAdapter()->createProxy(
          Ice::stringToIdentity("TargetAdapterFactory"));
  EXPECT_EQ(Ice::Encoding_1_0, factory->ice_getEncodingVersion());
}

} // namespace
} // namespace KarvelTest
