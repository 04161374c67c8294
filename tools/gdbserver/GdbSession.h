// One gdb connection's requests, answered against one CPU: every packet in,
// the packets to send back out. The socket and the waiting for a stop are the
// server loop's; this only says when the CPU was resumed or gdb left.
#ifndef KARVEL_TOOLS_GDBSERVER_GDBSESSION_H
#define KARVEL_TOOLS_GDBSERVER_GDBSESSION_H

#include "MemoryMap.h"
#include "RegisterMap.h"

#include <Karvel/TargetAdapter.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KarvelGdb {

/// Receives one line per thing a user watching the bridge wants to know.
using Reporter = std::function<void(const std::string &line)>;

/// The largest packet the bridge takes, advertised as PacketSize.
constexpr std::size_t MaxPacketSize = 0x4000;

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

  Reply Handle(const std::string &payload);
  /// gdb's interrupt while the CPU runs: pauses it; the stop reply.
  std::string Interrupt();
  /// The stop reply for a halt or breakpoint event while the CPU runs.
  std::string StopReply() const { return "S05"; }
  /// False once gdb and the bridge agreed on QStartNoAckMode.
  bool AckMode() const { return ackMode; }

private:
  Reply Resume();
  Reply Detach();
  std::string ReadMemory(const std::string &payload);
  std::string WriteMemory(const std::string &payload);
  std::string ReadRegister(const std::string &payload);
  std::string WriteRegister(const std::string &payload);
  std::string ReadFeature(const std::string &payload);
  Reply Monitor(const std::string &payload);
  std::string MonitorInfo();
  std::string MonitorMap(const std::string &arguments, bool &ok);

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const TargetDescription &description;
  const std::string label;
  const Reporter reporter;
  MemoryMap memory;
  RegisterFile registers;
  bool ackMode = true;
  bool attached = false;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_GDBSESSION_H
