// SPDX-License-Identifier: MIT
#include "gdbserver/Packet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace KarvelGdb {

namespace {

// Holds the byte-level side of gdb's remote protocol. FrameReader turns a stream, cut at any
// point, into frames: acknowledgements, interrupts, and packets whose checksum it has verified.
// The Parse functions then take a payload apart, returning false for anything malformed, and the
// reply functions build payloads that FramePacket wraps for sending. Payloads leave the reader
// still escaped, and only the binary memory write undoes that.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

constexpr char EscapeByte = '}';

// A reply must not hold '#', '$' or '}' unescaped, as they frame or escape; '*' is here because
// gdb reads it in a reply as run-length encoding.
bool NeedsEscape(char c) {
  return c == '#' || c == '$' || c == EscapeByte || c == '*';
}

} // namespace

// State lives in the object between calls, so a packet split over several reads is put together,
// and one read may yield several frames.
void FrameReader::Feed(const char *data, std::size_t size,
                       std::vector<Frame> &out) {
  for (std::size_t i = 0; i < size; ++i)
    Take(data[i], out);
}

void FrameReader::Take(char byte, std::vector<Frame> &out) {
  switch (state) {
  // Outside a packet, bytes other than these four are dropped, so the reader finds its way back to
  // the next '$' after noise.
  case State::Idle:
    if (byte == '+')
      out.push_back({FrameKind::Ack, {}});
    else if (byte == '-')
      out.push_back({FrameKind::Nack, {}});
    else if (byte == '\x03')
      out.push_back({FrameKind::Interrupt, {}});
    else if (byte == '$') {
      state = State::Payload;
      payload.clear();
      sum = 0;
      given = 0;
      overlong = false;
      badDigit = false;
    }
    return;
  case State::Payload:
    // Escaping keeps '#' out of every payload, so it always ends one.
    if (byte == '#') {
      state = State::CheckHigh;
      return;
    }
    // A raw '$' never sits inside a payload: the peer gave up on the last
    // packet and starts over.
    if (byte == '$') {
      payload.clear();
      sum = 0;
      overlong = false;
      return;
    }
    // The sum covers the bytes as sent, escapes included, and wraps modulo 256. It runs on past
    // the size limit, while the excess bytes are dropped to bound the memory used.
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(byte));
    if (payload.size() < maxPayload)
      payload.push_back(byte);
    else
      overlong = true;
    return;
  case State::CheckHigh:
  case State::CheckLow: {
    const int digit = HexDigit(byte);
    // A broken checksum digit spoils the packet like a wrong sum does.
    if (digit < 0)
      badDigit = true;
    // Shifts the first digit up and adds the second: "9a" gives 0x09, then 0x9a. A bad digit is
    // -1, masked to 0x0F here, which is why badDigit has to remember it.
    given = static_cast<std::uint8_t>(given << 4 | (digit & 0x0F));
    if (state == State::CheckHigh) {
      state = State::CheckLow;
      return;
    }
    Finish(out);
    return;
  }
  }
}

void FrameReader::Finish(std::vector<Frame> &out) {
  state = State::Idle;
  // The size is judged before the checksum: the payload of an overlong packet is cut short, so it
  // must not go out as a Packet whatever its sum.
  if (overlong)
    out.push_back({FrameKind::Overlong, {}});
  else if (badDigit || given != sum)
    out.push_back({FrameKind::BadChecksum, {}});
  else
    out.push_back({FrameKind::Packet, std::move(payload)});
  payload.clear();
}

std::uint8_t Checksum(const std::string &payload) {
  std::uint8_t sum = 0;
  for (const char c : payload)
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

// The checksum is two lower-case hex digits: "OK" adds up to 0x4f + 0x4b = 0x9a and is sent as
// "$OK#9a".
std::string FramePacket(const std::string &payload) {
  char check[4];
  std::snprintf(check, sizeof check, "%02x", Checksum(payload));
  return "$" + payload + "#" + check;
}

std::string EscapeBinary(const std::string &bytes) {
  std::string escaped;
  escaped.reserve(bytes.size());
  for (const char c : bytes) {
    if (NeedsEscape(c)) {
      escaped.push_back(EscapeByte);
      // The protocol sends the escape byte and then the original with bit 0x20 flipped: '}' (0x7d)
      // goes out as 0x7d 0x5d.
      escaped.push_back(static_cast<char>(c ^ 0x20));
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

bool UnescapeBinary(const std::string &escaped, std::string &bytes) {
  bytes.clear();
  bytes.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != EscapeByte) {
      bytes.push_back(escaped[i]);
      continue;
    }
    // An escape byte at the very end has nothing to apply to, so the data counts as cut off.
    if (++i == escaped.size())
      return false;
    bytes.push_back(static_cast<char>(escaped[i] ^ 0x20));
  }
  return true;
}

std::string ToHex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

// Fails on an odd length or a non-hex character; in the latter case `bytes` holds what was decoded
// up to there. Empty input succeeds with no bytes.
bool FromHex(const std::string &hex, std::string &bytes) {
  bytes.clear();
  if (hex.size() % 2 != 0)
    return false;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

// Reads the digits in [begin, end). At least one is required, and at most 16, which is what fits
// 64 bits without losing the top ones.
bool ParseHex(const std::string &text, std::size_t begin, std::size_t end,
              std::uint64_t &value) {
  if (end > text.size() || begin >= end || end - begin > 16)
    return false;
  value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0)
      return false;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

// Splits "ADDR,LENGTH", both hex: "100,40" is 0x40 bytes at 0x100. A comma found at or after `end`
// belongs to later data and does not count.
bool ParseRange(const std::string &text, std::size_t begin, std::size_t end,
                Range &range) {
  if (end > text.size())
    end = text.size();
  const std::size_t comma = text.find(',', begin);
  if (comma == std::string::npos || comma >= end)
    return false;
  return ParseHex(text, begin, comma, range.address) &&
         ParseHex(text, comma + 1, end, range.length);
}

bool ParseMemoryRead(const std::string &payload, Range &range) {
  return payload.size() > 1 && payload[0] == 'm' &&
         ParseRange(payload, 1, payload.size(), range);
}

bool ParseMemoryWrite(const std::string &payload, Range &range,
                      std::string &bytes) {
  if (payload.empty() || (payload[0] != 'M' && payload[0] != 'X'))
    return false;
  // The first colon ends the header, which holds only hex and a comma, so colons in the binary
  // data of an X packet do no harm.
  const std::size_t colon = payload.find(':');
  if (colon == std::string::npos || !ParseRange(payload, 1, colon, range))
    return false;
  const std::string data = payload.substr(colon + 1);
  const bool decoded =
      payload[0] == 'M' ? FromHex(data, bytes) : UnescapeBinary(data, bytes);
  // The decoded size must match the announced length, so a cut-off write is refused rather than
  // done in part.
  return decoded && bytes.size() == range.length;
}

bool ParseRegisterRead(const std::string &payload, std::uint64_t &number) {
  return payload.size() > 1 && payload[0] == 'p' &&
         ParseHex(payload, 1, payload.size(), number);
}

bool ParseRegisterWrite(const std::string &payload, std::uint64_t &number,
                        std::string &bytes) {
  if (payload.size() < 2 || payload[0] != 'P')
    return false;
  const std::size_t equals = payload.find('=');
  return equals != std::string::npos && ParseHex(payload, 1, equals, number) &&
         FromHex(payload.substr(equals + 1), bytes) && !bytes.empty();
}

// Reads "qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH". The annex may be empty, as in
// "qXfer:memory-map:read::0,1000"; ParseFeatureRead is stricter, because a feature needs a
// document name.
bool ParseXferRead(const std::string &payload, const std::string &object,
                   FeatureRead &request) {
  const std::string prefix = "qXfer:" + object + ":read:";
  if (payload.compare(0, prefix.size(), prefix) != 0)
    return false;
  const std::size_t colon = payload.find(':', prefix.size());
  if (colon == std::string::npos)
    return false;
  request.annex = payload.substr(prefix.size(), colon - prefix.size());
  return ParseRange(payload, colon + 1, payload.size(), request.window);
}

bool ParseFeatureRead(const std::string &payload, FeatureRead &request) {
  return ParseXferRead(payload, "features", request) && !request.annex.empty();
}

// The first letter tells gdb whether to ask again: "m" means more follows, "l" that this is the
// last part. For a 10-byte document, offset 0 with length 4 gives "m" and 4 bytes, offset 8 with
// length 4 gives "l" and 2. Offset and length count bytes before escaping, so the escaped reply
// can be longer than the window.
std::string FeatureReply(const std::string &document, const Range &window) {
  if (window.address >= document.size())
    return "l";
  const std::size_t offset = static_cast<std::size_t>(window.address);
  const std::size_t rest = document.size() - offset;
  if (window.length >= rest)
    return "l" + EscapeBinary(document.substr(offset));
  return "m" + EscapeBinary(document.substr(
                   offset, static_cast<std::size_t>(window.length)));
}

std::string ErrorReply(int error) {
  char text[8];
  std::snprintf(text, sizeof text, "E%02x", error & 0xFF);
  return text;
}

bool OffersErrorText(const std::string &supported) {
  const std::size_t colon = supported.find(':');
  if (colon == std::string::npos)
    return false;
  std::size_t at = colon + 1;
  while (at <= supported.size()) {
    // Without a further ';' find returns npos, which min turns into the end of the text. `at` then
    // becomes size + 1 and the loop stops. Whole entries are compared, so a longer name that
    // merely contains this one does not match.
    const std::size_t end = std::min(supported.find(';', at), supported.size());
    if (supported.compare(at, end - at, "error-message+") == 0)
      return true;
    at = end + 1;
  }
  return false;
}

// Sends readable "E.text" only where the request is in the list or `textEverywhere` is set;
// others, such as a memory read with 'm', get the numeric EIO code. rfind with position 0 tests
// for a prefix, so "g" covers any request that starts with that letter.
std::string FailureReply(const std::string &request, const std::string &why,
                         bool textEverywhere) {
  static const char *const shown[] = {
      "qXfer:", "qSupported", "qAttached", "vCont;", "g", "G",
      "p",      "P",          "Z",         "c",      "C", "?"};
  bool text = textEverywhere;
  for (const char *prefix : shown)
    text = text || request.rfind(prefix, 0) == 0;
  return text ? "E." + why : ErrorReply(EIO);
}

// Works on however many bytes have come in: "Ic" still fits the Ice magic and gives Unknown, so
// the caller can ask again with more, while "Ix" is Other at once. Gdb is known by its first byte
// alone.
ClientKind IdentifyClient(const std::string &first) {
  if (first.empty())
    return ClientKind::Unknown;
  const char c = first[0];
  if (c == '+' || c == '-' || c == '$' || c == '\x03')
    return ClientKind::Gdb;
  static const std::string magic = "IceP";
  const std::size_t compared = std::min(first.size(), magic.size());
  if (first.compare(0, compared, magic, 0, compared) != 0)
    return ClientKind::Other;
  return compared == magic.size() ? ClientKind::Ice : ClientKind::Unknown;
}

} // namespace KarvelGdb
