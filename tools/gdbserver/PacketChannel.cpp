// SPDX-License-Identifier: MIT
#include "gdbserver/PacketChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace KarvelGdb {

PacketChannel::PacketChannel(int fd, std::size_t maxPayload)
    : fd(fd), reader(maxPayload) {}

PacketChannel::~PacketChannel() { ::close(fd); }

bool PacketChannel::SendRaw(const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

bool PacketChannel::Send(const std::string &payload) {
  last = FramePacket(payload);
  return SendRaw(last);
}

bool PacketChannel::Receive(std::vector<Incoming> &in) {
  char buffer[4096];
  ssize_t got = 0;
  do
    got = ::recv(fd, buffer, sizeof buffer, 0);
  while (got < 0 && errno == EINTR);
  if (got <= 0)
    return false;
  std::vector<Frame> frames;
  reader.Feed(buffer, static_cast<std::size_t>(got), frames);
  for (Frame &frame : frames) {
    bool sent = true;
    switch (frame.kind) {
    case FrameKind::Ack:
      break;
    case FrameKind::Nack:
      // gdb's '-' asks for the last packet again; without acks it has none.
      sent = !ackMode || last.empty() || SendRaw(last);
      break;
    case FrameKind::Interrupt:
      in.push_back({Incoming::Kind::Interrupt, std::string()});
      break;
    case FrameKind::BadChecksum:
      // With acks gdb sends the packet again; without, it wants an answer.
      sent = ackMode ? SendRaw("-") : Send(ErrorReply(EINVAL));
      break;
    case FrameKind::Overlong:
      sent = (!ackMode || SendRaw("+")) && Send(ErrorReply(EINVAL));
      break;
    case FrameKind::Packet:
      sent = !ackMode || SendRaw("+");
      in.push_back({Incoming::Kind::Packet, std::move(frame.payload)});
      break;
    }
    if (!sent)
      return false;
  }
  return true;
}

} // namespace KarvelGdb
