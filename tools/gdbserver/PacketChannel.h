// SPDX-License-Identifier: MIT
// One gdb connection's byte stream: framing and checksums, the acks of ack
// mode and their end at QStartNoAckMode, the last packet sent again at a
// '-', and gdb's interrupt byte. What is left for the caller are whole
// packets and interrupts.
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

  /// Takes `fd`, a connected stream socket, and closes it at the end.
  /// Packets longer than `maxPayload` get an error reply.
  PacketChannel(int fd, std::size_t maxPayload);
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
  /// From now on no acks either way.
  void EndAckMode() { ackMode = false; }
  bool AckMode() const { return ackMode; }
  /// True while a packet has begun and not ended.
  bool InPacket() const { return reader.InPacket(); }

private:
  bool SendRaw(const std::string &bytes);

  const int fd;
  FrameReader reader;
  bool ackMode = true;
  std::string last;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_PACKETCHANNEL_H
