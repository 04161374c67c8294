// SPDX-License-Identifier: MIT
// What the connection limits of the sample configuration do for a debugger
// that unknown peers can reach: karvel-sim, in a process of its own, runs
// with the sample's keys (their times shortened) and raw TCP peers hold its
// connections. The debugger's open sockets show when it lets one go.
#include "ClientFixtures.h"

#include <Karvel/Karvel.h>
#include <TargetAdapterICE.h>

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace KarvelClientTest;
using Orvo::Mek::Wexen::TargetAdapter;

// The sample's lines for these keys, each value replaced by the shortened
// one; an empty one keeps the sample's value.
std::string
SampleKeys(const std::vector<std::pair<std::string, std::string>> &shortened) {
  const std::string sample =
      std::string(KARVEL_SOURCE_DIR) + "/config/trace_client_config.txt";
  std::string text;
  for (const std::string &line : KarvelTest::ReadLines(sample))
    for (const auto &[key, value] : shortened)
      if (line.rfind(key + "=", 0) == 0)
        text += (value.empty() ? line : key + "=" + value) + "\n";
  return text;
}

int OpenSockets(pid_t pid) {
  int count = 0;
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0)
      ++count;
  }
  return count;
}

// Waits until `pid` has at most `count` sockets open (a safety net far above
// the shortened times, not a timing assertion).
bool SocketsSettleAt(pid_t pid, int count) {
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (OpenSockets(pid) <= count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A peer that speaks no Ice of its own: connects, takes the server's
// greeting, and from then on does only what the test says.
class RawPeer {
public:
  RawPeer(int port, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                   sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address),
                          sizeof address) == 0;
  }
  ~RawPeer() { ::close(fd); }

  /// The next `size` bytes, or fewer once the connection has ended.
  std::string Read(std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 30000) <= 0)
        break;
      char chunk[256];
      const ssize_t got =
          ::recv(fd, chunk, std::min(sizeof chunk, size - bytes.size()), 0);
      if (got <= 0)
        break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  bool Send(const std::string &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool Connected() const { return connected; }

private:
  int fd = -1;
  bool connected = false;
};

// Ice protocol 1.0 message types, byte 8 of the header.
constexpr char ValidateConnection = 3;
constexpr char CloseConnection = 4;

// A MemoryRead request for `identity` as Ice 1.0 marshals it.
std::string MemoryReadRequest(const Ice::Identity &identity, int requestId,
                              int length) {
  auto text = [](const std::string &value) {
    return std::string(1, static_cast<char>(value.size())) + value;
  };
  auto integer = [](std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &value, 4); // little-endian, as on the wire
    return bytes;
  };
  const std::string page(2, '\0');
  const std::string parameters = page + integer(0) + integer(length);
  const std::string body =
      integer(requestId) + text(identity.name) + text(identity.category) +
      std::string(1, '\0') /* facet */ + text("MemoryRead") +
      std::string(1, '\0') /* mode */ + std::string(1, '\0') /* context */ +
      integer(static_cast<std::int32_t>(6 + parameters.size())) +
      std::string("\x01\x00", 2) + parameters;
  return std::string("IceP\x01\x00\x01\x00\x00\x00", 10) +
         integer(static_cast<std::int32_t>(14 + body.size())) + body;
}

TEST(ClientExposure, IdleConnectionsCloseAndTraceToolsReconnect) {
  SetTraceLevel(0);
  const std::string keys =
      SampleKeys({{"TargetAdapterFactory.ACM.Timeout", "1"},
                  {"TargetAdapterFactory.ACM.Close", ""}});
  ASSERT_NE(std::string::npos, keys.find("ACM.Close=1"))
      << "the sample closes idle connections";
  Sim sim({}, keys);
  ASSERT_TRUE(sim.Ready());
  const pid_t pid = sim.Process().Pid();
  const int listening = OpenSockets(pid);

  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(8716, adapter->GetType());
  RawPeer idle(sim.Port());
  ASSERT_TRUE(idle.Connected());
  EXPECT_EQ(ValidateConnection, idle.Read(14)[8]);

  // Neither connection carries anything: the debugger closes both.
  EXPECT_TRUE(SocketsSettleAt(pid, listening));
  const std::string farewell = idle.Read(15);
  ASSERT_EQ(14u, farewell.size()) << "a close message, then the end";
  EXPECT_EQ(CloseConnection, farewell[8]);

  // The trace tool's next call opens a new connection by itself.
  EXPECT_EQ(8716, adapter->GetType());
  FreeTargetAdapter(adapter);
}

TEST(ClientExposure, ReaderThatTakesNoReplyLosesItsConnection) {
  SetTraceLevel(0);
  const std::string keys = SampleKeys({{"Ice.Default.Timeout", "1000"}});
  ASSERT_FALSE(keys.empty()) << "the sample sets a connection timeout";
  Sim sim({}, keys);
  ASSERT_TRUE(sim.Ready());
  const pid_t pid = sim.Process().Pid();
  const int listening = OpenSockets(pid);

  // The CPU's identity, asked for as any trace tool would.
  Ice::Identity identity;
  {
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    Ice::CommunicatorHolder holder(init);
    auto factory =
        Ice::uncheckedCast<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx>(
            holder->stringToProxy("TargetAdapterFactory:" +
                                  KarvelTest::LoopbackEndpoint(sim.Port())));
    auto cpu = factory->GetTargetAdapter("CPU_1");
    ASSERT_NE(nullptr, cpu);
    identity = cpu->ice_getIdentity();
  }
  ASSERT_TRUE(SocketsSettleAt(pid, listening));

  // 128 reads of 128 Ki units of 2 bytes: 32 MiB of replies, more than the
  // kernel buffers between the two take, and none of them read.
  RawPeer reader(sim.Port(), 4096);
  ASSERT_TRUE(reader.Connected());
  EXPECT_EQ(ValidateConnection, reader.Read(14)[8]);
  for (int request = 1; request <= 128; ++request)
    ASSERT_TRUE(reader.Send(MemoryReadRequest(identity, request, 128 * 1024)));

  EXPECT_TRUE(SocketsSettleAt(pid, listening))
      << "the debugger still holds the replies of a peer that reads nothing";
}

} // namespace
