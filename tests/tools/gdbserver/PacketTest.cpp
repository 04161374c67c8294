// SPDX-License-Identifier: MIT
// The bridge's packet framing and request parsing, fed whole streams and
// byte by byte: what each input turns into, and that malformed input becomes
// an error frame or a refused request, never a guess.
#include "gdbserver/Packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KarvelGdb::Frame;
using KarvelGdb::FrameKind;
using KarvelGdb::FrameReader;
using KarvelGdb::Range;

// Runs the packet code on literal byte strings, with no session or socket behind it. Framing tests
// push a stream through a FrameReader, which appends frames to a vector, and flatten that vector
// into one short string, so order, kind and payload are compared together. Request tests call a
// parser that returns whether it accepted the payload and fills output arguments, which are
// compared for accepted payloads. The remaining tests check the opposite direction, how replies
// and errors are spelled. The tests share no state, and a reader is made anew wherever leftovers
// of an earlier stream could matter.
std::string Describe(const std::vector<Frame> &frames) {
  std::string text;
  for (const Frame &frame : frames) {
    switch (frame.kind) {
    case FrameKind::Packet:
      text += "[" + frame.payload + "]";
      break;
    case FrameKind::Ack:
      text += "+";
      break;
    case FrameKind::Nack:
      text += "-";
      break;
    case FrameKind::Interrupt:
      text += "^C";
      break;
    case FrameKind::BadChecksum:
      text += "<bad>";
      break;
    case FrameKind::Overlong:
      text += "<long>";
      break;
    }
  }
  return text;
}

// The frames member is written in the notation of Describe, and inPacketAfter tells whether the
// reader should still be waiting for the end of a packet once the input is used up.
struct FramingCase {
  const char *name;
  std::string input;
  std::string frames;
  bool inPacketAfter;
};

TEST(ToolsGdbPacketFraming, EachStreamGivesItsFramesWholeOrBytewise) {
  // Four bytes more than the 16 the reader below accepts; the row with 16 bytes checks that the
  // limit itself is still allowed.
  const std::string longPayload(20, 'a');
  // The checksum is the sum of the payload bytes modulo 256 in two hex digits. For "m0,4" that is
  // 6d + 30 + 2c + 34 = fd, and the reader takes it in either case.
  const FramingCase cases[] = {
      {"one packet", "$g#67", "[g]", false},
      {"acks and interrupt", "+-\x03", "+-^C", false},
      {"two packets back to back", "$?#3f$g#67", "[?][g]", false},
      {"upper-case checksum", "$m0,4#FD", "[m0,4]", false},
      {"wrong checksum", "$g#68", "<bad>", false},
      {"non-hex checksum", "$g#6z", "<bad>", false},
      {"noise outside packets is skipped", "xyz\n$g#67", "[g]", false},
      {"0x03 inside a packet is data", "$a\x03#64", "[a\x03]", false},
      {"a '$' restarts the packet", "$mjunk$g#67", "[g]", false},
      {"overlong packet dropped whole", KarvelGdb::FramePacket(longPayload),
       "<long>", false},
      {"packet at the limit", KarvelGdb::FramePacket(std::string(16, 'b')),
       "[" + std::string(16, 'b') + "]", false},
      {"cut in the payload", "$m0,", "", true},
      {"cut in the checksum", "$g#6", "", true},
      {"empty packet", "$#00", "[]", false},
  };
  for (const FramingCase &c : cases) {
    // Feeding single bytes puts a break at every position, so the reader has to carry its state
    // from one Feed to the next and still give the same frames.
    for (const bool bytewise : {false, true}) {
      // A new reader for each pass, because the rows that are cut short leave it in the middle of
      // a packet.
      FrameReader reader(16);
      std::vector<Frame> frames;
      if (bytewise)
        for (const char byte : c.input)
          reader.Feed(&byte, 1, frames);
      else
        reader.Feed(c.input.data(), c.input.size(), frames);
      EXPECT_EQ(Describe(frames), c.frames)
          << c.name << " bytewise " << bytewise;
      EXPECT_EQ(reader.InPacket(), c.inPacketAfter) << c.name;
    }
  }
}

TEST(ToolsGdbPacketFraming, ReaderRecoversAfterEveryBadFrame) {
  FrameReader reader(8);
  std::vector<Frame> frames;
  // Three bad frames in a row, by wrong checksum, by length (9 bytes where 8 are allowed) and by
  // checksum digits that aren't hex. The good packet at the end shows that none of them swallowed
  // what followed.
  const std::string stream = "$g#00" + KarvelGdb::FramePacket("123456789") +
                             "$g#zz" + KarvelGdb::FramePacket("p0");
  reader.Feed(stream.data(), stream.size(), frames);
  EXPECT_EQ(Describe(frames), "<bad><long><bad>[p0]");
}

TEST(ToolsGdbPacketFraming, FramedEscapedBinaryComesBackUnchanged) {
  std::string bytes;
  // Covers each byte value once, so '#', '$', '}' and the zero byte are among them.
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  const std::string framed =
      KarvelGdb::FramePacket(KarvelGdb::EscapeBinary(bytes));
  // Escaping keeps the frame's own bytes out of the payload.
  EXPECT_EQ(framed.find('#'), framed.size() - 3);
  // Searching from the end finds the '$' at position 0, so the one that opens the frame is the
  // only one. A second one would make a reader start the packet again.
  EXPECT_EQ(framed.rfind('$'), 0u);
  // Escaping at most doubles the 256 bytes, so 1024 leaves room and the packet can't be dropped
  // for its length.
  FrameReader reader(1024);
  std::vector<Frame> frames;
  reader.Feed(framed.data(), framed.size(), frames);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].kind, FrameKind::Packet);
  std::string decoded;
  // The reader hands out the payload still escaped; decoding is a separate step, needed only for
  // requests that carry binary data.
  ASSERT_TRUE(KarvelGdb::UnescapeBinary(frames[0].payload, decoded));
  EXPECT_EQ(decoded, bytes);
}

TEST(ToolsGdbPacketFraming, EscapeAtTheEndIsRefused) {
  std::string bytes;
  // A '}' announces one more byte, so at the end of the data it is incomplete. In the accepted
  // input the following ']' (0x5d) is combined with 0x20 by exclusive or and gives '}' (0x7d).
  EXPECT_FALSE(KarvelGdb::UnescapeBinary("ab}", bytes));
  EXPECT_TRUE(KarvelGdb::UnescapeBinary("a}]", bytes));
  EXPECT_EQ(bytes, "a}");
}

// For refused payloads only ok is compared; their address, length and bytes are fillers.
struct MemoryWriteCase {
  std::string payload;
  bool ok;
  std::uint64_t address;
  std::uint64_t length;
  std::string bytes;
};

TEST(ToolsGdbPacketRequests, MemoryWritesParseOnlyWhenWhole) {
  // The stated length counts decoded bytes: M needs two hex digits for each, while in X the
  // escaped "a}]b" is four characters but three bytes. Addresses may have up to 16 digits, which
  // fill 64 bits.
  const MemoryWriteCase cases[] = {
      {"M200,4:11223344", true, 0x200, 4, "\x11\x22\x33\x44"},
      {"M0,0:", true, 0, 0, ""},
      {"MFFFFFFFF,1:aB", true, 0xFFFFFFFF, 1, "\xab"},
      {"X10,3:a}]b", true, 0x10, 3, "a}b"},
      {"X10,0:", true, 0x10, 0, ""},
      {"M200,4:112233", false, 0, 0, ""},           // fewer bytes than said
      {"M200,2:112233", false, 0, 0, ""},           // more bytes than said
      {"M200,4:1122334g", false, 0, 0, ""},         // not hex
      {"M200,4:1122334", false, 0, 0, ""},          // odd digit count
      {"M2004:11223344", false, 0, 0, ""},          // no comma
      {"M200,4", false, 0, 0, ""},                  // no data
      {"M,4:11223344", false, 0, 0, ""},            // no address
      {"X10,2:a}", false, 0, 0, ""},                // escape at the end
      {"M11112222333344445,1:00", false, 0, 0, ""}, // 17 digits
      {"m200,4", false, 0, 0, ""},
  };
  for (const MemoryWriteCase &c : cases) {
    Range range;
    std::string bytes;
    const bool ok = KarvelGdb::ParseMemoryWrite(c.payload, range, bytes);
    EXPECT_EQ(ok, c.ok) << c.payload;
    // Values are compared only when the payload was both accepted and meant to be. A disagreement
    // has already been reported by the check above.
    if (!ok || !c.ok)
      continue;
    EXPECT_EQ(range.address, c.address) << c.payload;
    EXPECT_EQ(range.length, c.length) << c.payload;
    EXPECT_EQ(bytes, c.bytes) << c.payload;
  }
}

// Used for two kinds of request: reads put the address in first and the length in second, register
// requests use first alone for the number.
struct SimpleCase {
  std::string payload;
  bool ok;
  std::uint64_t first;
  std::uint64_t second;
};

TEST(ToolsGdbPacketRequests, ReadsAndRegisterNumbersParseOnlyWhenWhole) {
  // The separators are strict and nothing may follow the length, so "m200,4," is refused instead
  // of being read as "m200,4". The largest address, 16 f digits, has to pass without overflowing.
  const SimpleCase reads[] = {
      {"m200,4", true, 0x200, 4}, {"mffffffffffffffff,1", true, ~0ull, 1},
      {"m200,", false, 0, 0},     {"m,4", false, 0, 0},
      {"m200,4,", false, 0, 0},   {"m200;4", false, 0, 0},
      {"m", false, 0, 0},         {"M200,4", false, 0, 0},
  };
  for (const SimpleCase &c : reads) {
    Range range;
    EXPECT_EQ(KarvelGdb::ParseMemoryRead(c.payload, range), c.ok) << c.payload;
    if (c.ok) {
      EXPECT_EQ(range.address, c.first) << c.payload;
      EXPECT_EQ(range.length, c.second) << c.payload;
    }
  }
  const SimpleCase registers[] = {
      {"p0", true, 0, 0},  {"p1f", true, 0x1f, 0}, {"p", false, 0, 0},
      {"pz", false, 0, 0}, {"p1,2", false, 0, 0},
  };
  for (const SimpleCase &c : registers) {
    std::uint64_t number = 0;
    EXPECT_EQ(KarvelGdb::ParseRegisterRead(c.payload, number), c.ok)
        << c.payload;
    if (c.ok) {
      EXPECT_EQ(number, c.first) << c.payload;
    }
  }
  std::uint64_t number = 0;
  std::string bytes;
  EXPECT_TRUE(KarvelGdb::ParseRegisterWrite("Pf=00100000", number, bytes));
  EXPECT_EQ(number, 0xfu);
  // The bytes stay in the order they were sent, with no change to the byte order here. The length
  // is given because the value starts with a zero byte, at which a plain literal would end.
  EXPECT_EQ(bytes, std::string("\x00\x10\x00\x00", 4));
  // In turn: no number, no data, half a byte, no '=' and a number that isn't hex.
  for (const char *bad : {"P=00", "Pf=", "Pf=0", "Pf00100000", "Pq=00"})
    EXPECT_FALSE(KarvelGdb::ParseRegisterWrite(bad, number, bytes)) << bad;
}

TEST(ToolsGdbPacketRequests, FeatureReadsServeTheDocumentInWindows) {
  KarvelGdb::FeatureRead request;
  ASSERT_TRUE(KarvelGdb::ParseFeatureRead(
      "qXfer:features:read:target.xml:0,ffb", request));
  EXPECT_EQ(request.annex, "target.xml");
  // Offset and length are hexadecimal without a prefix, so "ffb" is 0xffb.
  EXPECT_EQ(request.window.length, 0xffbu);
  // An empty annex, a missing window, a window without a length and another kind of object are
  // each refused.
  for (const char *bad :
       {"qXfer:features:read::0,10", "qXfer:features:read:target.xml",
        "qXfer:features:read:target.xml:0", "qXfer:memory:read:x:0,1"})
    EXPECT_FALSE(KarvelGdb::ParseFeatureRead(bad, request)) << bad;

  // Eleven bytes with the four that need escaping in the middle, at offsets 3 to 6.
  const std::string document = "<a>#$}*</a>";
  struct WindowCase {
    std::uint64_t offset;
    std::uint64_t length;
    std::string reply;
  };
  // The window counts bytes before escaping: 4 bytes from offset 3 become 8 in the reply. 'm'
  // means that more follows and 'l' that the end is reached, also when the window ends exactly
  // there. An offset at or past the end gives a bare 'l', not an error.
  const WindowCase windows[] = {
      {0, 3, "m<a>"},
      {3, 4, "m}\x03}\x04}]}\x0a"},
      {7, 100, "l</a>"},
      {0, document.size(), "l" + KarvelGdb::EscapeBinary(document)},
      {document.size(), 10, "l"},
      {1000, 10, "l"},
  };
  for (const WindowCase &w : windows)
    EXPECT_EQ(KarvelGdb::FeatureReply(document, {w.offset, w.length}), w.reply)
        << w.offset << "," << w.length;
}

TEST(ToolsGdbPacketRequests, ErrorRepliesCarryTheErrnoInHex) {
  EXPECT_EQ(KarvelGdb::ErrorReply(5), "E05");
  // The number is printed in hex, so 22 becomes 16 and not "E22".
  EXPECT_EQ(KarvelGdb::ErrorReply(22), "E16");
  EXPECT_EQ(KarvelGdb::FramePacket("OK"), "$OK#9a");
}

// gdb 13 shows "E.text" only in reply to some requests; to m it reads the
// text as hex data ("Invalid hex digit 46"), to qRcmd as output. A gdb
// that offers error-message+ takes the text everywhere.
TEST(ToolsGdbPacketRequests, FailuresTakeTheFormGdbParsesForEachRequest) {
  struct Case {
    const char *request;
    bool textEverywhere;
    const char *reply;
  };
  // The same failure, "why", is spelled by request. Without the offer, memory access, qRcmd and D
  // get the plain error number, and the other requests here get the text; with it, m and qRcmd get
  // the text too.
  const Case cases[] = {
      {"m200,4", false, "E05"},
      {"M200,1:00", false, "E05"},
      {"X200,0:", false, "E05"},
      {"qRcmd,696e666f", false, "E05"},
      {"D", false, "E05"},
      {"m200,4", true, "E.why"},
      {"qRcmd,696e666f", true, "E.why"},
      {"g", false, "E.why"},
      {"G00", false, "E.why"},
      {"p0", false, "E.why"},
      {"P0=00", false, "E.why"},
      {"Z1,200,2", false, "E.why"},
      {"qXfer:features:read:target.xml:0,ffb", false, "E.why"},
      {"qSupported:multiprocess+", false, "E.why"},
      {"qAttached:1", false, "E.why"},
      {"c", false, "E.why"},
      {"vCont;c", false, "E.why"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KarvelGdb::FailureReply(c.request, "why", c.textEverywhere),
              c.reply)
        << c.request << " " << c.textEverywhere;
  // The feature has to match a complete item between semicolons. A '-' in place of the '+', or
  // extra characters before or after the name, don't count as an offer.
  EXPECT_TRUE(KarvelGdb::OffersErrorText(
      "qSupported:multiprocess+;error-message+;xmlRegisters=i386"));
  EXPECT_TRUE(KarvelGdb::OffersErrorText("qSupported:error-message+"));
  for (const char *supported :
       {"qSupported", "qSupported:multiprocess+;swbreak+",
        "qSupported:error-message-", "qSupported:xerror-message+",
        "qSupported:error-message+x"})
    EXPECT_FALSE(KarvelGdb::OffersErrorText(supported)) << supported;
}

TEST(ToolsGdbPacketRequests, FirstBytesTellGdbFromIceAndOtherClients) {
  using KarvelGdb::ClientKind;
  // A start that could still become "IceP" is Unknown, so more bytes can be awaited. The first
  // byte that rules out both protocols makes it Other, as the 'x' in "Icex" does, while one byte
  // is enough to recognize gdb.
  const std::pair<std::string, ClientKind> cases[] = {
      {"+$qSupported", ClientKind::Gdb},
      {"$qSupported:multiprocess+#c6", ClientKind::Gdb},
      {"-", ClientKind::Gdb},
      {"\x03", ClientKind::Gdb},
      {"IceP\x01\x00\x01\x00", ClientKind::Ice},
      {"IceP", ClientKind::Ice},
      {"Ic", ClientKind::Unknown},
      {"", ClientKind::Unknown},
      {"GET / HTTP/1.1", ClientKind::Other},
      {"Icex", ClientKind::Other},
      {"SSH-2.0-OpenSSH", ClientKind::Other},
  };
  for (const auto &c : cases)
    EXPECT_EQ(KarvelGdb::IdentifyClient(c.first), c.second) << c.first;
}

} // namespace
