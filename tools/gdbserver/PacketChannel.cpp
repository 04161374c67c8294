// SPDX-License-Identifier: MIT
#include "gdbserver/PacketChannel.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KarvelGdb {

namespace {

// Large enough for the biggest packet in a few reads.
constexpr std::size_t ReceiveBytes = 64 * 1024;

} // namespace

PacketChannel::PacketChannel(int fd, std::size_t maxPayload, int stopFd,
                             int sendDeadlineMs)
    : fd(fd), stopFd(stopFd), sendDeadlineMs(sendDeadlineMs),
      reader(maxPayload) {
  // SendRaw needs the non-blocking mode: a blocking send would wait inside the kernel, where
  // neither the deadline nor stopFd is looked at.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

PacketChannel::~PacketChannel() { ::close(fd); }

// Writes until the kernel has taken all of `bytes`, and polls only when the socket buffer is full.
// On false some of the bytes may already be out.
bool PacketChannel::SendRaw(const std::string &bytes) {
  using Clock = std::chrono::steady_clock;
  // The deadline counts from the last progress: a slow reader is served,
  // one that reads nothing is not.
  auto deadline = Clock::now() + std::chrono::milliseconds(sendDeadlineMs);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here; without it SIGPIPE would by
    // default end the process.
    const ssize_t put =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      deadline = Clock::now() + std::chrono::milliseconds(sendDeadlineMs);
      continue;
    }
    if (put < 0 && errno == EINTR)
      continue;
    if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      failure = SendFailure::Closed;
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) {
      failure = SendFailure::Stalled;
      return false;
    }
    // With no stopFd only the first entry is passed. A timeout, EINTR or an error on `fd` falls
    // through to the loop's top, where the next send or the deadline check decides.
    pollfd watched[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    const int ready =
        ::poll(watched, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      failure = SendFailure::Closed;
      return false;
    }
    if (ready > 0 && stopFd >= 0 && (watched[1].revents & POLLIN)) {
      failure = SendFailure::Stopped;
      return false;
    }
  }
  // `failure` is not reset on success, so it has a meaning only right after a send returned false.
  return true;
}

// `last` is replaced before sending and holds the framed bytes, so a resend at '-' needs no new
// checksum. Acks go through SendRaw directly and leave it alone.
bool PacketChannel::Send(const std::string &payload) {
  last = FramePacket(payload);
  return SendRaw(last);
}

bool PacketChannel::Receive(std::vector<Incoming> &in) {
  char buffer[ReceiveBytes];
  ssize_t got = 0;
  do
    got = ::recv(fd, buffer, sizeof buffer, 0);
  while (got < 0 && errno == EINTR);
  // Nothing to read is no error: the caller gets true and no new entries.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return true;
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
      // The '+' keeps gdb from sending the same oversized packet again; the error then answers it.
      sent = (!ackMode || SendRaw("+")) && Send(ErrorReply(EINVAL));
      break;
    case FrameKind::Packet:
      // The ack goes out before the caller sees the packet, so it precedes any reply. The packet
      // is appended even when the ack fails and Receive returns false.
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
