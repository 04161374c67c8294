// SPDX-License-Identifier: MIT
// One gdb connection's requests, answered against one CPU: every packet in,
// the packets to send back out. The socket and the waiting for a stop are the
// server loop's; this only says when the CPU was resumed or gdb left.
#ifndef KARVEL_TOOLS_GDBSERVER_GDBSESSION_H
#define KARVEL_TOOLS_GDBSERVER_GDBSESSION_H

#include "common/UnitMemory.h"
#include "gdbserver/MonitorCommands.h"
#include "gdbserver/RegisterFile.h"

#include <Karvel/TargetAdapter.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KarvelGdb {

/// The largest packet the bridge takes or sends, advertised as PacketSize:
/// a 64 KiB read (128 KiB of hex) or write fits one packet, so gdb makes
/// one round trip of it.
constexpr std::size_t MaxPacketSize = 0x40000;

/// The most data bytes one reply carries (m, qXfer, monitor output): hex or
/// escaping at most doubles them, and the reply must fit MaxPacketSize.
std::size_t MaxReplyBytes();

struct Reply {
  enum class Next {
    Stay,     ///< wait for the next packet
    Running,  ///< the CPU runs: a stop reply is owed once it stops
    Detached, ///< gdb detached: close the connection
    Killed,   ///< gdb killed the session: close the connection
  };
  /// Payloads to send in order; none for a request that has no reply.
  std::vector<std::string> packets;
  Next next = Next::Stay;
};

class GdbSession {
public:
  GdbSession(Orvo::Mek::Wexen::TargetAdapter &cpu,
             const TargetDescription &description, std::string label,
             Reporter reporter);

  /// Every request, classified once and passed to its handler.
  Reply Handle(const std::string &payload);
  /// False for a request the bridge does not support, which gets the empty
  /// reply whether or not the CPU answers (gdb's probes, vMustReplyEmpty).
  static bool Supports(const std::string &payload) {
    return Classify(payload) != Request::Unknown;
  }
  /// gdb's interrupt while the CPU runs: pauses it; the stop reply.
  std::string Interrupt();
  /// The stop reply for a halt or breakpoint event while the CPU runs.
  std::string StopReply() const { return "S05"; }
  /// False once gdb and the bridge agreed on QStartNoAckMode.
  bool AckMode() const { return ackMode; }
  /// The registers faked for gdb's model, as `monitor info` lists them.
  std::vector<std::string> FakedRegisters() { return registers.FakedNames(); }

private:
  enum class Request {
    Unknown,
    Supported,
    NoAck,
    Attach,
    ReadRegisters,
    WriteRegisters,
    ReadRegister,
    WriteRegister,
    ReadMemory,
    WriteMemory,
    Features,
    MemoryMap,
    Monitor,
    ContinueQuery,
    Continue,
    Step,
    Breakpoint,
    Detach,
    Kill,
    Ok,
    Attached,
  };
  static Request Classify(const std::string &payload);
  static Reply Answer(std::string packet);

  Reply Supported(const std::string &payload);
  Reply StartNoAck(const std::string &payload);
  Reply Attach(const std::string &payload);
  Reply ReadRegisters(const std::string &payload);
  Reply WriteRegisters(const std::string &payload);
  Reply ReadRegister(const std::string &payload);
  Reply WriteRegister(const std::string &payload);
  Reply ReadMemory(const std::string &payload);
  Reply WriteMemory(const std::string &payload);
  Reply ReadFeature(const std::string &payload);
  Reply ReadMemoryMap(const std::string &payload);
  Reply Monitor(const std::string &payload);
  Reply ContinueQuery(const std::string &payload);
  Reply Resume(const std::string &payload);
  Reply RefuseStep(const std::string &payload);
  Reply RefuseBreakpoint(const std::string &payload);
  Reply Detach(const std::string &payload);
  Reply Kill(const std::string &payload);
  Reply Acknowledge(const std::string &payload);
  Reply Attached(const std::string &payload);

  std::string MemoryMapDocument();

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const TargetDescription &description;
  const std::string label;
  const Reporter reporter;
  KarvelTool::UnitMemory memory;
  RegisterFile registers;
  bool ackMode = true;
  bool attached = false;
  MonitorCommands monitor;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_GDBSESSION_H
