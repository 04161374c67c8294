// SPDX-License-Identifier: MIT
// One gdb connection's byte stream: framing and checksums, the acks of ack
// mode and their end at QStartNoAckMode, the last packet sent again at a
// '-', and gdb's interrupt byte. What is left for the caller are whole
// packets and interrupts. Sends never block for long: a gdb that stops
// reading is given up at a deadline, and a stop request ends a send at once.
#ifndef KARVEL_TOOLS_GDBSERVER_PACKETCHANNEL_H
#define KARVEL_TOOLS_GDBSERVER_PACKETCHANNEL_H

#include "gdbserver/Packet.h"

#include <cstddef>
#include <string>
#include <vector>

namespace KarvelGdb {

class PacketChannel {
public:
  struct Incoming {
    enum class Kind { Packet, Interrupt };
    Kind kind;
    std::string payload; ///< a packet's raw payload
  };

  /// Why the last send failed.
  enum class SendFailure {
    None,
    Closed,  ///< the peer is gone
    Stalled, ///< the peer read nothing for the whole send deadline
    Stopped, ///< `stopFd` became readable while the send waited
  };

  /// How long a send waits for a peer that reads nothing.
  static constexpr int DefaultSendDeadlineMs = 5000;

  /// Takes `fd`, a connected stream socket, makes it non-blocking and closes
  /// it at the end. Packets longer than `maxPayload` get an error reply. A
  /// send gives up when `stopFd` (when not -1) becomes readable.
  PacketChannel(int fd, std::size_t maxPayload, int stopFd = -1,
                int sendDeadlineMs = DefaultSendDeadlineMs);
  ~PacketChannel();
  PacketChannel(const PacketChannel &) = delete;
  PacketChannel &operator=(const PacketChannel &) = delete;

  int Fd() const { return fd; }
  /// Reads what is there (one recv) and appends the packets and interrupts
  /// it completes to `in`, having acked, nacked or resent as the protocol
  /// wants. False at the end of input or on an error.
  bool Receive(std::vector<Incoming> &in);
  /// Frames and sends `payload`, kept for a resend.
  bool Send(const std::string &payload);
  /// Why the last Send (or Receive's own reply) failed.
  SendFailure LastFailure() const { return failure; }
  /// From now on no acks either way.
  void EndAckMode() { ackMode = false; }
  bool AckMode() const { return ackMode; }
  /// True while a packet has begun and not ended.
  bool InPacket() const { return reader.InPacket(); }

private:
  bool SendRaw(const std::string &bytes);

  const int fd;
  const int stopFd;
  const int sendDeadlineMs;
  FrameReader reader;
  bool ackMode = true;
  SendFailure failure = SendFailure::None;
  std::string last;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_PACKETCHANNEL_H
