// SPDX-License-Identifier: MIT
// The GDB remote serial protocol's framing and the pieces of its requests:
// "$payload#xx" frames with acks and interrupts, hex and binary encodings,
// and the numbers inside the memory, register and qXfer requests. Nothing
// here touches a socket or a CPU, so all of it can be fed arbitrary bytes.
#ifndef KARVEL_TOOLS_GDBSERVER_PACKET_H
#define KARVEL_TOOLS_GDBSERVER_PACKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KarvelGdb {

/// What one piece of the incoming byte stream turned out to be.
enum class FrameKind {
  Packet,      ///< a whole packet whose checksum matched
  Ack,         ///< '+'
  Nack,        ///< '-': the peer asks for the last packet again
  Interrupt,   ///< 0x03 outside a packet
  BadChecksum, ///< a whole packet whose checksum did not match
  Overlong,    ///< a packet longer than the reader takes, dropped whole
};

struct Frame {
  FrameKind kind;
  std::string payload; ///< raw (still escaped) payload of a Packet
};

/// Splits a byte stream into frames. Bytes outside a packet other than '+',
/// '-', 0x03 and '$' are noise and are skipped, as gdb's own stub does.
class FrameReader {
public:
  explicit FrameReader(std::size_t maxPayload) : maxPayload(maxPayload) {}

  /// Appends every frame that `size` more bytes complete to `out`.
  void Feed(const char *data, std::size_t size, std::vector<Frame> &out);
  /// True between a '$' and the end of its checksum, e.g. when the peer
  /// disconnects in mid-packet.
  bool InPacket() const { return state != State::Idle; }

private:
  enum class State { Idle, Payload, CheckHigh, CheckLow };
  void Take(char byte, std::vector<Frame> &out);
  void Finish(std::vector<Frame> &out);

  const std::size_t maxPayload;
  State state = State::Idle;
  std::string payload;
  std::uint8_t sum = 0;
  std::uint8_t given = 0;
  bool overlong = false;
  bool badDigit = false;
};

/// Sum of the bytes modulo 256, as the frame's checksum carries it.
std::uint8_t Checksum(const std::string &payload);

/// "$payload#xx". The payload must already be escaped where it needs to be.
std::string FramePacket(const std::string &payload);

/// Escapes '#', '$', '}' and '*' as '}' followed by the byte xor 0x20.
std::string EscapeBinary(const std::string &bytes);
/// Undoes EscapeBinary; false when an escape ends the data.
bool UnescapeBinary(const std::string &escaped, std::string &bytes);

std::string ToHex(const std::string &bytes);
/// Two hex digits per byte, either case; false for an odd count or a
/// non-hex character.
bool FromHex(const std::string &hex, std::string &bytes);

/// A hex number of 1 to 16 digits filling `text` from `begin` to `end`.
bool ParseHex(const std::string &text, std::size_t begin, std::size_t end,
              std::uint64_t &value);

/// "ADDR,LENGTH" of m, M and X, and the offset and length of qXfer.
struct Range {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
};

/// Parses "ADDR,LENGTH" from `begin` up to `end` (or the end of `text`).
bool ParseRange(const std::string &text, std::size_t begin, std::size_t end,
                Range &range);

/// "mADDR,LENGTH".
bool ParseMemoryRead(const std::string &payload, Range &range);
/// "MADDR,LENGTH:HEX" or "XADDR,LENGTH:BINARY"; `bytes` holds exactly
/// LENGTH bytes on success.
bool ParseMemoryWrite(const std::string &payload, Range &range,
                      std::string &bytes);
/// "pN".
bool ParseRegisterRead(const std::string &payload, std::uint64_t &number);
/// "PN=HEX".
bool ParseRegisterWrite(const std::string &payload, std::uint64_t &number,
                        std::string &bytes);

/// "qXfer:features:read:ANNEX:OFFSET,LENGTH".
struct FeatureRead {
  std::string annex;
  Range window;
};
bool ParseFeatureRead(const std::string &payload, FeatureRead &request);
/// "qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH", the annex possibly empty.
bool ParseXferRead(const std::string &payload, const std::string &object,
                   FeatureRead &request);

/// The reply to a qXfer read of `window` in `document`: 'l' and the rest when
/// it reaches the end, 'm' and a part otherwise, escaped.
std::string FeatureReply(const std::string &document, const Range &window);

/// "E" and two hex digits of an errno value.
std::string ErrorReply(int error);

/// True when gdb's qSupported request says it takes "E.text" errors in
/// reply to every request (its "error-message+" feature).
bool OffersErrorText(const std::string &supported);

/// The error reply to `request` that says `why`, in the form gdb parses for
/// that request: "E.why" where gdb shows the text (its replies to g, G, p,
/// P, Z, qXfer, qSupported, qAttached and the resume requests, or every
/// request when `textEverywhere`), "E05" elsewhere: gdb 13 reads anything
/// else in reply to m as data, and in reply to qRcmd as output.
std::string FailureReply(const std::string &request, const std::string &why,
                         bool textEverywhere);

/// What a connection's first bytes say its client is.
enum class ClientKind {
  Gdb,     ///< '+', '-', '$' or an interrupt: the remote protocol
  Ice,     ///< Ice's "IceP" magic, e.g. a Karvel tool given the bridge's port
  Other,   ///< anything else: an HTTP client, say
  Unknown, ///< too few bytes to tell
};
ClientKind IdentifyClient(const std::string &first);

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_PACKET_H
