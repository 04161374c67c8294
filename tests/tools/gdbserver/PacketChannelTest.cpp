// SPDX-License-Identifier: MIT
// The bridge's packet channel over a socket pair: acks, the resend of the
// last packet at a nack, the end of both at QStartNoAckMode, and what a bad
// frame gets in each mode.
#include "gdbserver/PacketChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using KarvelGdb::FramePacket;
using KarvelGdb::PacketChannel;
using Kind = PacketChannel::Incoming::Kind;

class ToolsGdbPacketChannel : public ::testing::Test {
protected:
  ToolsGdbPacketChannel() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    channel = std::make_unique<PacketChannel>(fds[0], 64);
  }
  ~ToolsGdbPacketChannel() override { ::close(peer); }

  void Put(const std::string &bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }
  std::vector<PacketChannel::Incoming> Receive() {
    std::vector<PacketChannel::Incoming> in;
    EXPECT_TRUE(channel->Receive(in));
    return in;
  }
  /// What the channel sent so far.
  std::string Sent() {
    std::string all;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      all.append(buffer, static_cast<std::size_t>(got));
    return all;
  }

  int peer = -1;
  std::unique_ptr<PacketChannel> channel;
};

TEST_F(ToolsGdbPacketChannel, AcksPacketsAndResendsTheLastAtANack) {
  Put(FramePacket("m0,2") + "\x03");
  const auto in = Receive();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].kind, Kind::Packet);
  EXPECT_EQ(in[0].payload, "m0,2");
  EXPECT_EQ(in[1].kind, Kind::Interrupt);
  EXPECT_EQ(Sent(), "+");
  ASSERT_TRUE(channel->Send("0000"));
  EXPECT_EQ(Sent(), FramePacket("0000"));
  Put("-");
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Sent(), FramePacket("0000"));
  Put("+");
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Sent(), "");
}

TEST_F(ToolsGdbPacketChannel, BadFramesGetANackWithAcksAndAnErrorWithout) {
  Put("$g#00");
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Sent(), "-");
  Put(FramePacket(std::string(65, 'm')));
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Sent(), "+" + FramePacket("E16"));
  channel->EndAckMode();
  Put("$g#00");
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Sent(), FramePacket("E16"));
  // Without acks there is nothing to ack, and a nack asks for nothing.
  Put(FramePacket("g") + "-");
  EXPECT_EQ(Receive().size(), 1u);
  EXPECT_EQ(Sent(), "");
}

TEST_F(ToolsGdbPacketChannel, TheEndOfInputEndsTheChannel) {
  Put("$m0");
  EXPECT_TRUE(Receive().empty());
  EXPECT_TRUE(channel->InPacket());
  ::close(peer);
  peer = -1;
  std::vector<PacketChannel::Incoming> in;
  EXPECT_FALSE(channel->Receive(in));
}

// A peer that reads nothing: the send gives up at its deadline, or at
// once when the stop descriptor turns readable, instead of blocking.
TEST(ToolsGdbPacketChannelSends, AStalledPeerEndsASendAtTheDeadlineOrTheStop) {
  for (const bool stop : {false, true}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int stopPipe[2];
    ASSERT_EQ(::pipe(stopPipe), 0);
    if (stop) {
      ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
    }
    {
      PacketChannel channel(fds[0], 64, stopPipe[0], stop ? 60000 : 50);
      const std::string big(1 << 20, 'a');
      bool sent = true;
      for (int i = 0; i < 64 && sent; ++i)
        sent = channel.Send(big);
      EXPECT_FALSE(sent);
      EXPECT_EQ(channel.LastFailure(),
                stop ? PacketChannel::SendFailure::Stopped
                     : PacketChannel::SendFailure::Stalled);
    }
    ::close(fds[1]);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
  }
}

} // namespace
