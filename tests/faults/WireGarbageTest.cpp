// SPDX-License-Identifier: MIT
// Hostile input on the factory's endpoint: random bytes, broken and oversized
// Ice messages, and requests for identities and operations that do not
// exist. The debugger's process survives all of it, answers what it can
// answer, and keeps serving a correct trace tool afterwards.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::Field;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;
using Bytes = std::vector<std::uint8_t>;

constexpr const char *cpuLabel = "CPU_W";
constexpr int processorType = 9700; // family 97: four bytes per unit

// Ice protocol 1.0, encoding 1.0, written by hand so that it can be wrong.
constexpr std::uint8_t requestMessage = 0;
constexpr std::uint8_t batchRequestMessage = 1;
constexpr std::uint8_t replyMessage = 2;
constexpr std::uint8_t validateMessage = 3;
constexpr std::uint8_t closeMessage = 4;
constexpr std::size_t headerSize = 14;

// Reply status values of the protocol.
constexpr std::uint8_t replyOk = 0;
constexpr std::uint8_t replyObjectNotExist = 2;
constexpr std::uint8_t replyFacetNotExist = 3;
constexpr std::uint8_t replyOperationNotExist = 4;
constexpr std::uint8_t replyUnknownLocal = 5;

class Encoder {
public:
  Encoder &Byte(std::uint8_t value) {
    data.push_back(value);
    return *this;
  }
  Encoder &Short(std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return Byte(bits & 0xFF).Byte(bits >> 8);
  }
  Encoder &Int(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
      Byte((bits >> shift) & 0xFF);
    return *this;
  }
  Encoder &Size(std::int32_t value) {
    if (value < 255)
      return Byte(static_cast<std::uint8_t>(value));
    return Byte(255).Int(value);
  }
  Encoder &String(const std::string &text) {
    Size(static_cast<std::int32_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
    return *this;
  }
  Encoder &Raw(const Bytes &bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes data;
};

class Decoder {
public:
  explicit Decoder(const Bytes &data) : data(data) {}
  bool Good() const { return good; }
  std::uint8_t Byte() {
    if (at >= data.size()) {
      good = false;
      return 0;
    }
    return data[at++];
  }
  std::int32_t Int() {
    std::uint32_t bits = 0;
    for (int shift = 0; shift < 32; shift += 8)
      bits |= static_cast<std::uint32_t>(Byte()) << shift;
    return static_cast<std::int32_t>(bits);
  }
  std::int32_t Size() {
    const std::uint8_t first = Byte();
    return first < 255 ? first : Int();
  }
  std::string String() {
    const std::int32_t size = Size();
    if (size < 0 || at + static_cast<std::size_t>(size) > data.size()) {
      good = false;
      return "";
    }
    std::string text(data.begin() + at, data.begin() + at + size);
    at += static_cast<std::size_t>(size);
    return text;
  }

private:
  const Bytes &data;
  std::size_t at = 0;
  bool good = true;
};

Bytes Header(std::uint8_t type, std::int32_t size, std::uint8_t compression = 0,
             std::uint8_t protocolMajor = 1) {
  return Encoder()
      .Raw({'I', 'c', 'e', 'P', protocolMajor, 0, 1, 0, type, compression})
      .Int(size)
      .data;
}

Bytes Message(std::uint8_t type, const Bytes &body) {
  return Encoder()
      .Raw(Header(type, static_cast<std::int32_t>(headerSize + body.size())))
      .Raw(body)
      .data;
}

Bytes Encapsulation(const Bytes &parameters) {
  return Encoder()
      .Int(static_cast<std::int32_t>(6 + parameters.size()))
      .Byte(1)
      .Byte(0)
      .Raw(parameters)
      .data;
}

struct Target {
  std::string name;
  std::string facet;
};

// A request body: id, identity, facet, operation, mode, an empty context and
// the parameters' encapsulation (`encapsulation` replaces it when given).
Bytes RequestBody(std::int32_t id, const Target &target,
                  const std::string &operation, const Bytes &parameters,
                  std::uint8_t mode = 0, const Bytes *encapsulation = nullptr) {
  Encoder body;
  body.Int(id).String(target.name).String("");
  if (target.facet.empty())
    body.Size(0);
  else
    body.Size(1).String(target.facet);
  body.String(operation).Byte(mode).Size(0);
  body.Raw(encapsulation ? *encapsulation : Encapsulation(parameters));
  return body.data;
}

Bytes Request(std::int32_t id, const Target &target,
              const std::string &operation, const Bytes &parameters = {}) {
  return Message(requestMessage,
                 RequestBody(id, target, operation, parameters));
}

struct Reply {
  std::int32_t id = 0;
  std::uint8_t status = 0xFF;
  Bytes body; // after the status
};

// A raw TCP connection to the factory's endpoint.
class RawConnection {
public:
  explicit RawConnection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) !=
        0)
      return;
    // The server speaks first: one validate-connection message.
    Bytes header;
    validated = ReadExactly(headerSize, header) &&
                header == Message(validateMessage, {});
  }
  ~RawConnection() {
    if (fd >= 0)
      ::close(fd);
  }
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  bool Validated() const { return validated; }

  void Send(const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put =
          ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return; // The server has closed; the next read tells.
      done += static_cast<std::size_t>(put);
    }
  }
  void EndSending() { ::shutdown(fd, SHUT_WR); }

  enum class Outcome { Reply, Closed, Silent };

  /// The next reply, or the end of the connection. Silent means neither came
  /// within the safety limit.
  Outcome Next(Reply &reply) {
    for (;;) {
      Bytes header;
      if (!ReadExactly(headerSize, header))
        return timedOut ? Outcome::Silent : Outcome::Closed;
      Decoder decoder(header);
      for (int i = 0; i < 8; ++i)
        decoder.Byte();
      const std::uint8_t type = decoder.Byte();
      decoder.Byte();
      const std::int32_t size = decoder.Int();
      if (type == closeMessage)
        return Outcome::Closed;
      Bytes body;
      if (size < static_cast<std::int32_t>(headerSize) ||
          !ReadExactly(static_cast<std::size_t>(size) - headerSize, body))
        return timedOut ? Outcome::Silent : Outcome::Closed;
      if (type != replyMessage)
        continue; // a heartbeat
      Decoder fields(body);
      reply.id = fields.Int();
      reply.status = fields.Byte();
      reply.body.assign(body.begin() + 5, body.end());
      return Outcome::Reply;
    }
  }

private:
  bool ReadExactly(std::size_t count, Bytes &out) {
    out.clear();
    while (out.size() < count) {
      pollfd ready{fd, POLLIN, 0};
      // A safety net against a server that neither answers nor closes.
      const int polled = ::poll(&ready, 1, 20000);
      if (polled < 0 && errno == EINTR)
        continue;
      if (polled == 0) {
        timedOut = true;
        return false;
      }
      std::uint8_t buffer[4096];
      const std::size_t want = std::min(sizeof buffer, count - out.size());
      const ssize_t got = ::recv(fd, buffer, want, 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      out.insert(out.end(), buffer, buffer + got);
    }
    return true;
  }

  int fd = -1;
  bool validated = false;
  bool timedOut = false;
};

const Target factory{"TargetAdapterFactory", ""};

// The identity name of the channel that serves `label`, asked for by hand.
std::string FindChannel(int port, const std::string &label) {
  RawConnection connection(port);
  if (!connection.Validated())
    return "";
  connection.Send(
      Request(1, factory, "GetTargetAdapter", Encoder().String(label).data));
  Reply reply;
  if (connection.Next(reply) != RawConnection::Outcome::Reply ||
      reply.status != replyOk)
    return "";
  Decoder decoder(reply.body);
  decoder.Int(); // encapsulation size
  decoder.Byte();
  decoder.Byte();
  return decoder.String();
}

// The reply to a MemoryRead: words, readLength and the result.
struct ReadReply {
  std::vector<std::int32_t> words;
  std::int32_t readLength = -7;
  std::int32_t result = -7;
};

ReadReply DecodeRead(const Bytes &body) {
  Decoder decoder(body);
  decoder.Int();
  decoder.Byte();
  decoder.Byte();
  ReadReply read;
  const std::int32_t count = decoder.Size();
  for (std::int32_t i = 0; i < count && decoder.Good(); ++i)
    read.words.push_back(decoder.Int());
  read.readLength = decoder.Int();
  read.result = decoder.Int();
  return read;
}

Bytes ReadParameters(std::int16_t page, std::int32_t address,
                     std::int32_t length) {
  return Encoder().Short(page).Int(address).Int(length).data;
}

Bytes WriteParameters(std::int32_t words, std::int32_t sentWords,
                      std::int32_t length) {
  Encoder parameters;
  parameters.Short(0).Int(0x800).Size(words);
  for (std::int32_t i = 0; i < sentWords; ++i)
    parameters.Int(i + 1);
  parameters.Int(length);
  return parameters.data;
}

int Serve(ChildLink &link) {
  RecordingHost::Description description;
  description.label = cpuLabel;
  description.processorId = Karvel::RebuildProcessorId({0, 0x97, 0});
  description.processorType = processorType;
  description.type = processorType;
  RecordingHost host(description);
  if (SrvAddTargetAdapter(2, &host) != 0) {
    link.Send("failed to publish");
    return 1;
  }
  link.Send("published");
  for (std::string command; link.Receive(command) && command != "exit";) {
    if (command == "report")
      link.Send("report " + host.Report());
  }
  // The host may go only once it is withdrawn.
  SrvRemoveTargetAdapter(&host);
  return 0;
}

// What hostile input may get back.
enum class Expect {
  Closed,         // the server drops the connection
  Status,         // a reply with the given status, the connection stays
  ClosedOrFailed, // either of: dropped, or a reply that is not OK
  Ignored,        // no answer, and the connection still serves
};

struct WireCase {
  const char *name;
  std::function<Bytes(const std::string &channel)> bytes;
  Expect expect;
  std::uint8_t status = replyOk;
  bool endSending = false;
};

std::vector<WireCase> Cases() {
  const auto malformedString = Encoder().Size(200).Raw({'C', 'P', 'U'}).data;
  Bytes overlongEncapsulation =
      Encoder().Int(5000).Byte(1).Byte(0).String(cpuLabel).data;
  return {
      {"bad magic",
       [](const std::string &) {
         return Encoder()
             .Raw({'X', 'c', 'e', 'P', 1, 0, 1, 0, 0, 0})
             .Int(14)
             .data;
       },
       Expect::Closed},
      {"oversized message",
       [](const std::string &) { return Header(requestMessage, 0x7FFFFFF0); },
       Expect::Closed},
      {"message smaller than its header",
       [](const std::string &) { return Header(requestMessage, 5); },
       Expect::Closed},
      {"negative message size",
       [](const std::string &) { return Header(requestMessage, -1); },
       Expect::Closed},
      {"unknown protocol",
       [](const std::string &) {
         return Encoder().Raw(Header(requestMessage, 14, 0, 9)).data;
       },
       Expect::Closed},
      {"unknown message type",
       [](const std::string &) { return Header(9, 14); }, Expect::Closed},
      {"compressed garbage",
       [](const std::string &) {
         return Encoder()
             .Raw(Header(requestMessage, 14 + 4 + 16, 2))
             .Int(100)
             .Raw(Bytes(16, 0xA5))
             .data;
       },
       Expect::Closed},
      {"truncated request",
       [](const std::string &) {
         Bytes whole = Request(3, factory, "GetTargetAdapter",
                               Encoder().String(cpuLabel).data);
         whole.resize(whole.size() / 2);
         return whole;
       },
       Expect::Closed, replyOk, true},
      {"unknown identity",
       [](const std::string &) {
         return Request(4, {"NoSuchObject", ""}, "ice_ping");
       },
       Expect::Status, replyObjectNotExist},
      {"unknown facet",
       [](const std::string &) {
         return Request(5, {"TargetAdapterFactory", "elsewhere"}, "ice_ping");
       },
       Expect::Status, replyFacetNotExist},
      {"unknown factory operation",
       [](const std::string &) { return Request(6, factory, "Explode"); },
       Expect::Status, replyOperationNotExist},
      {"unknown channel operation",
       [](const std::string &channel) {
         return Request(7, {channel, ""}, "Teleport");
       },
       Expect::Status, replyOperationNotExist},
      {"label longer than its message",
       [malformedString](const std::string &) {
         return Request(8, factory, "GetTargetAdapter", malformedString);
       },
       Expect::Status, replyUnknownLocal},
      {"encapsulation longer than its message",
       [overlongEncapsulation](const std::string &) {
         return Message(requestMessage,
                        RequestBody(9, factory, "GetTargetAdapter", {}, 0,
                                    &overlongEncapsulation));
       },
       Expect::ClosedOrFailed},
      {"write sequence longer than its message",
       [](const std::string &channel) {
         return Request(10, {channel, ""}, "MemoryWrite",
                        WriteParameters(100000000, 0, 4));
       },
       Expect::Status, replyUnknownLocal},
      // Ice does not check a request's mode; it answers the request.
      {"invalid operation mode",
       [](const std::string &) {
         return Message(requestMessage,
                        RequestBody(11, factory, "ice_ping", {}, 9));
       },
       Expect::Status, replyOk},
      {"context longer than its message",
       [](const std::string &) {
         Encoder body;
         body.Int(12).String("TargetAdapterFactory").String("").Size(0);
         body.String("ice_ping").Byte(0).Size(50);
         return Message(requestMessage, body.data);
       },
       Expect::ClosedOrFailed},
      {"batch for an unknown identity, then a ping",
       [](const std::string &) {
         Encoder batch;
         batch.Int(1).String("NoSuchObject").String("").Size(0);
         batch.String("ice_ping").Byte(0).Size(0).Raw(Encapsulation({}));
         return Encoder()
             .Raw(Message(batchRequestMessage, batch.data))
             .Raw(Request(13, factory, "ice_ping"))
             .data;
       },
       Expect::Status, replyOk},
      {"reply sent to the server",
       [](const std::string &) {
         return Message(replyMessage, Encoder().Int(99).Byte(0).data);
       },
       Expect::Ignored},
  };
}

const char *Describe(RawConnection::Outcome outcome) {
  switch (outcome) {
  case RawConnection::Outcome::Reply:
    return "a reply";
  case RawConnection::Outcome::Closed:
    return "the connection closed";
  case RawConnection::Outcome::Silent:
    return "silence";
  }
  return "?";
}

class FaultWire : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Enter();
    KarvelTest::WriteFile(
        dir.File("trace_client_config.txt"),
        KarvelTest::ConfigBuilder().Factory(port).ServerThreads(8));
    debugger = std::make_unique<ForkedChild>(Serve);
    ASSERT_TRUE(debugger->WaitForLine("published"));
    channel = FindChannel(port, cpuLabel);
    ASSERT_FALSE(channel.empty());
  }

  // A correct trace tool still gets everything right, and the host got no
  // memory call beyond `expectedMemoryCalls` and the tool's own two.
  void ExpectServing(long expectedMemoryCalls) {
    ASSERT_TRUE(debugger->Running());
    TargetAdapter *client = nullptr;
    ASSERT_EQ(0, NewTargetAdapter(cpuLabel, &client));
    ASSERT_NE(nullptr, client);
    CpuInfo *info = nullptr;
    client->GetCpuInfo(&info);
    char label[16] = {};
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0, info->GetLabel(label, sizeof label));
    EXPECT_STREQ(cpuLabel, label);
    int written[3] = {0x11, 0x22, 0x33};
    int read[3] = {};
    EXPECT_EQ(0, client->MemoryWrite(written, 0x2000, 3, 1));
    EXPECT_EQ(0, client->MemoryRead(read, 0x2000, 3, 1));
    EXPECT_EQ(0, std::memcmp(written, read, sizeof written));
    FreeTargetAdapter(client);

    debugger->Send("report");
    std::string report;
    ASSERT_TRUE(debugger->WaitForLine("report", &report));
    EXPECT_EQ(expectedMemoryCalls + 2, Field(report, "memory")) << report;
    debugger->Send("exit");
    EXPECT_EQ(0, debugger->Wait());
  }

  KarvelTest::ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  std::unique_ptr<ForkedChild> debugger;
  std::string channel;
};

TEST_F(FaultWire, MalformedMessagesAndUnknownTargetsAreRefused) {
  for (const WireCase &wireCase : Cases()) {
    SCOPED_TRACE(wireCase.name);
    RawConnection connection(port);
    ASSERT_TRUE(connection.Validated());
    connection.Send(wireCase.bytes(channel));
    if (wireCase.endSending)
      connection.EndSending();
    if (wireCase.expect == Expect::Ignored)
      connection.Send(Request(77, factory, "ice_ping"));
    Reply reply;
    const RawConnection::Outcome outcome = connection.Next(reply);
    switch (wireCase.expect) {
    case Expect::Closed:
      EXPECT_EQ(RawConnection::Outcome::Closed, outcome)
          << "got " << Describe(outcome);
      break;
    case Expect::Status:
      ASSERT_EQ(RawConnection::Outcome::Reply, outcome)
          << "got " << Describe(outcome);
      EXPECT_EQ(wireCase.status, reply.status);
      // The connection still serves a correct request.
      connection.Send(Request(77, factory, "ice_ping"));
      ASSERT_EQ(RawConnection::Outcome::Reply, connection.Next(reply));
      EXPECT_EQ(77, reply.id);
      EXPECT_EQ(replyOk, reply.status);
      break;
    case Expect::Ignored:
      ASSERT_EQ(RawConnection::Outcome::Reply, outcome)
          << "got " << Describe(outcome);
      EXPECT_EQ(77, reply.id);
      EXPECT_EQ(replyOk, reply.status);
      break;
    case Expect::ClosedOrFailed:
      EXPECT_NE(RawConnection::Outcome::Silent, outcome);
      if (outcome == RawConnection::Outcome::Reply) {
        EXPECT_NE(replyOk, reply.status);
      }
      break;
    }
  }
  ExpectServing(0);
}

TEST_F(FaultWire, RandomBytesAreRefused) {
  std::mt19937 random(20240501);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes garbage(1 + random() % 3000);
    for (std::uint8_t &byte : garbage)
      byte = static_cast<std::uint8_t>(random());
    // Every other round the garbage follows a valid header, so that it is
    // read as the body of a request.
    if (round % 2 == 1)
      garbage = Message(requestMessage, garbage);
    RawConnection connection(port);
    ASSERT_TRUE(connection.Validated());
    connection.Send(garbage);
    connection.EndSending();
    Reply reply;
    const RawConnection::Outcome outcome = connection.Next(reply);
    EXPECT_NE(RawConnection::Outcome::Silent, outcome);
    if (outcome == RawConnection::Outcome::Reply) {
      EXPECT_NE(replyOk, reply.status);
    }
  }
  ExpectServing(0);
}

TEST_F(FaultWire, HostileMemoryRequestsStayInsideTheirBuffers) {
  struct ReadCase {
    const char *name;
    std::int32_t length;
    std::int32_t result;
    std::size_t words;
  };
  // Four bytes per unit: a length whose bytes exceed 32 bits, and one whose
  // buffer could not travel in an Ice message, are refused without reaching
  // the host; negative and zero lengths read one word.
  const ReadCase reads[] = {
      {"wrapping length", 0x40000001, -1, 0},
      {"largest length", 0x7FFFFFFF, -1, 0},
      {"length beyond the message limit", 300000, -1, 0},
      {"negative length", -5, 0, 1},
      {"zero length", 0, 0, 1},
      {"ordinary length", 3, 0, 3},
  };
  long reachedHost = 0;
  auto connection = std::make_unique<RawConnection>(port);
  ASSERT_TRUE(connection->Validated());
  std::int32_t id = 100;
  for (const ReadCase &read : reads) {
    SCOPED_TRACE(read.name);
    connection->Send(Request(++id, {channel, ""}, "MemoryRead",
                             ReadParameters(-1, 0x1000, read.length)));
    Reply reply;
    ASSERT_EQ(RawConnection::Outcome::Reply, connection->Next(reply));
    ASSERT_EQ(replyOk, reply.status);
    const ReadReply decoded = DecodeRead(reply.body);
    EXPECT_EQ(read.result, decoded.result);
    EXPECT_EQ(read.words, decoded.words.size());
    EXPECT_EQ(read.result == 0 ? read.length : 0, decoded.readLength);
    if (read.result == 0)
      ++reachedHost;
  }
  // More words than the buffer holds: the excess is dropped, not written.
  connection->Send(Request(++id, {channel, ""}, "MemoryWrite",
                           WriteParameters(1000, 1000, 1)));
  Reply reply;
  ASSERT_EQ(RawConnection::Outcome::Reply, connection->Next(reply));
  EXPECT_EQ(replyOk, reply.status);
  ++reachedHost;
  connection.reset();
  ExpectServing(reachedHost);
}

} // namespace
