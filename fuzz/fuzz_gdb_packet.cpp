// SPDX-License-Identifier: MIT
// karvel-gdbserver's protocol side with arbitrary bytes from gdb's end: the
// frame reader in random chunk sizes and payload limits, the request
// parsers, and every packet answered by a session over a simulated CPU.
// Frames must stay within their limit and survive re-framing; parsed writes
// must hold the bytes they claim; every reply must frame and read back.
#include "gdbserver/GdbSession.h"
#include "gdbserver/Packet.h"
#include "gdbserver/RegisterFile.h"
#include "sim/SimulatedCpu.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char *condition, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, condition);
  std::abort();
}
#define Check(condition)                                                       \
  ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

using KarvelGdb::Frame;
using KarvelGdb::FrameKind;
using KarvelGdb::FrameReader;

// A payload framed again reads back as the one packet it is.
void CheckReframes(const std::string &payload, std::size_t limit) {
  FrameReader reader(limit);
  std::vector<Frame> frames;
  const std::string framed = KarvelGdb::FramePacket(payload);
  reader.Feed(framed.data(), framed.size(), frames);
  Check(frames.size() == 1);
  Check(frames[0].kind == FrameKind::Packet);
  Check(frames[0].payload == payload);
  Check(!reader.InPacket());
}

void CheckParsers(const std::string &payload) {
  KarvelGdb::Range range;
  std::string bytes;
  if (KarvelGdb::ParseMemoryWrite(payload, range, bytes))
    Check(bytes.size() == range.length);
  std::uint64_t number = 0;
  if (KarvelGdb::ParseRegisterWrite(payload, number, bytes))
    Check(!bytes.empty());
  KarvelGdb::FeatureRead feature;
  if (KarvelGdb::ParseFeatureRead(payload, feature))
    Check(!feature.annex.empty());
  // Every failure is an error reply gdb recognises as one.
  const std::string failure = KarvelGdb::FailureReply(
      payload, "why", KarvelGdb::OffersErrorText(payload));
  Check(failure == "E05" || failure == "E.why");
  KarvelGdb::IdentifyClient(payload);
  std::string decoded;
  Check(KarvelGdb::UnescapeBinary(KarvelGdb::EscapeBinary(payload), decoded));
  Check(decoded == payload);
}

KarvelSim::CpuDescription Described(int type) {
  KarvelSim::CpuDescription description;
  description.label = "CPU_F";
  description.processorType = type;
  description.targetType = type;
  return description;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(1, 512);
  const int type = input.PickValueInArray({1216, 8716, 9316});
  KarvelSim::SimulatedCpu cpu(Described(type), [](const std::string &) {});
  static const KarvelGdb::TargetDescription description =
      KarvelGdb::BuiltInDescription();
  KarvelGdb::GdbSession session(cpu, description, "CPU_F",
                                [](const std::string &) {});
  FrameReader reader(limit);
  while (input.remaining_bytes() > 0) {
    const std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string bytes = input.ConsumeBytesAsString(chunk);
    std::vector<Frame> frames;
    reader.Feed(bytes.data(), bytes.size(), frames);
    for (const Frame &frame : frames) {
      if (frame.kind != FrameKind::Packet) {
        Check(frame.payload.empty());
        continue;
      }
      Check(frame.payload.size() <= limit);
      Check(frame.payload.find('#') == std::string::npos);
      CheckReframes(frame.payload, limit);
      CheckParsers(frame.payload);
      // A monitor load may name any file, /dev/zero included; every other
      // monitor command is fair game.
      std::string command;
      if (frame.payload.rfind("qRcmd,", 0) == 0 &&
          KarvelGdb::FromHex(frame.payload.substr(6), command) &&
          command.find("load") != std::string::npos)
        continue;
      const KarvelGdb::Reply reply = session.Handle(frame.payload);
      for (const std::string &packet : reply.packets)
        CheckReframes(packet, KarvelGdb::MaxPacketSize);
    }
  }
  return 0;
}
