#include "GdbSession.h"

#include "Packet.h"
#include "ToolApp.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace KarvelGdb {

namespace {

bool StartsWith(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Every resume request gdb may send; only continuing is in the CPU's
// interface.
bool IsContinue(const std::string &payload) {
  if (payload == "c" || StartsWith(payload, "C"))
    return true;
  if (!StartsWith(payload, "vCont;"))
    return false;
  for (const std::string &action : KarvelTool::Split(payload.substr(6), ';'))
    if (action.empty() || (action[0] != 'c' && action[0] != 'C'))
      return false;
  return true;
}

// Requests answered as unsupported: stepping, breakpoints and watchpoints,
// which the CPU's interface does not have.
bool IsUnsupportedRunControl(const std::string &payload) {
  return payload == "s" || StartsWith(payload, "S") ||
         StartsWith(payload, "vCont;") || StartsWith(payload, "Z") ||
         StartsWith(payload, "z") || StartsWith(payload, "i") ||
         StartsWith(payload, "I");
}

// A monitor number: decimal or 0x-hex, signed or unsigned 32 bits.
bool ParseNumber(const std::string &text, int &value) {
  if (text.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed < -2147483648LL ||
      parsed > 4294967295LL)
    return false;
  value = static_cast<int>(static_cast<std::uint32_t>(parsed));
  return true;
}

std::string Hex32(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// Monitor output travels as 'O' packets of hex text, at most a packet each.
void AddOutput(Reply &reply, const std::string &text) {
  constexpr std::size_t chunk = (MaxPacketSize - 8) / 2;
  for (std::size_t at = 0; at < text.size(); at += chunk)
    reply.packets.push_back("O" + ToHex(text.substr(at, chunk)));
}

std::string SupportedReply() {
  char text[96];
  std::snprintf(text, sizeof text,
                "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+",
                MaxPacketSize);
  return text;
}

const char *MonitorHelp() {
  return "monitor info          the CPU's description\n"
         "monitor load FILE     asks the debugger to load a program file\n"
         "monitor map A B       changes the CPU's memory map\n"
         "monitor help          this text\n";
}

} // namespace

GdbSession::GdbSession(Orvo::Mek::Wexen::TargetAdapter &cpu,
                       const TargetDescription &description, std::string label,
                       Reporter reporter)
    : cpu(cpu), description(description), label(std::move(label)),
      reporter(std::move(reporter)), memory(cpu, cpu.GetType()),
      registers(cpu, description) {}

Reply GdbSession::Handle(const std::string &payload) {
  Reply reply;
  auto answer = [&reply](std::string text) {
    reply.packets.push_back(std::move(text));
    return reply;
  };
  if (StartsWith(payload, "qSupported"))
    return answer(SupportedReply());
  if (payload == "QStartNoAckMode") {
    ackMode = false;
    return answer("OK");
  }
  if (payload == "?") {
    // Attaching halts the CPU, as gdb expects of a target it attaches to.
    if (!attached && cpu.TargetPause() == 0)
      reporter("karvel-gdbserver: paused " + label + " for gdb");
    attached = true;
    return answer(StopReply());
  }
  if (payload == "g")
    return answer(registers.ReadAll());
  if (StartsWith(payload, "G")) {
    const int error = registers.WriteAll(payload.substr(1));
    return answer(error ? ErrorReply(error) : "OK");
  }
  if (StartsWith(payload, "p"))
    return answer(ReadRegister(payload));
  if (StartsWith(payload, "P"))
    return answer(WriteRegister(payload));
  if (StartsWith(payload, "m"))
    return answer(ReadMemory(payload));
  if (StartsWith(payload, "M") || StartsWith(payload, "X"))
    return answer(WriteMemory(payload));
  if (StartsWith(payload, "qXfer:features:read:"))
    return answer(ReadFeature(payload));
  if (StartsWith(payload, "qRcmd,"))
    return Monitor(payload);
  if (payload == "vCont?")
    return answer("vCont;c;C");
  if (IsContinue(payload))
    return Resume();
  // An empty reply to Z0 would have gdb write breakpoint instructions into
  // the CPU's memory instead; an error keeps the memory as it is, and gdb
  // says it cannot insert the breakpoint (single steps on arm included).
  if (StartsWith(payload, "Z0,"))
    return answer(ErrorReply(EOPNOTSUPP));
  if (IsUnsupportedRunControl(payload))
    return answer("");
  if (payload == "D" || StartsWith(payload, "D;"))
    return Detach();
  if (payload == "k") {
    reply.next = Reply::Next::Killed;
    return reply;
  }
  if (StartsWith(payload, "vKill")) {
    reply.next = Reply::Next::Killed;
    return answer("OK");
  }
  if (StartsWith(payload, "H") || StartsWith(payload, "T") ||
      StartsWith(payload, "qSymbol"))
    return answer("OK");
  if (payload == "qAttached" || StartsWith(payload, "qAttached:"))
    return answer("1");
  return answer("");
}

std::string GdbSession::Interrupt() {
  if (cpu.TargetPause() != 0)
    return ErrorReply(EIO);
  reporter("karvel-gdbserver: paused " + label + " at gdb's interrupt");
  return "S02";
}

Reply GdbSession::Resume() {
  Reply reply;
  if (cpu.TargetResume() != 0) {
    reply.packets.push_back(ErrorReply(EIO));
    return reply;
  }
  reporter("karvel-gdbserver: resumed " + label);
  reply.next = Reply::Next::Running;
  return reply;
}

Reply GdbSession::Detach() {
  Reply reply;
  // A detached target runs on, as gdb expects.
  if (cpu.TargetResume() == 0)
    reporter("karvel-gdbserver: resumed " + label + " as gdb detached");
  reply.packets.push_back("OK");
  reply.next = Reply::Next::Detached;
  return reply;
}

std::string GdbSession::ReadMemory(const std::string &payload) {
  Range range;
  if (!ParseMemoryRead(payload, range))
    return ErrorReply(EINVAL);
  // gdb takes a short read and asks for the rest.
  range.length = std::min<std::uint64_t>(range.length, (MaxPacketSize - 4) / 2);
  std::string bytes;
  if (const int error = memory.Read(range.address, range.length, bytes))
    return ErrorReply(error);
  return ToHex(bytes);
}

std::string GdbSession::WriteMemory(const std::string &payload) {
  Range range;
  std::string bytes;
  if (!ParseMemoryWrite(payload, range, bytes))
    return ErrorReply(EINVAL);
  const int error = memory.Write(range.address, bytes);
  return error ? ErrorReply(error) : "OK";
}

std::string GdbSession::ReadRegister(const std::string &payload) {
  std::uint64_t number = 0;
  std::string hex;
  if (!ParseRegisterRead(payload, number) || !registers.Read(number, hex))
    return ErrorReply(EINVAL);
  return hex;
}

std::string GdbSession::WriteRegister(const std::string &payload) {
  std::uint64_t number = 0;
  std::string bytes;
  if (!ParseRegisterWrite(payload, number, bytes))
    return ErrorReply(EINVAL);
  const int error = registers.Write(number, bytes);
  return error ? ErrorReply(error) : "OK";
}

std::string GdbSession::ReadFeature(const std::string &payload) {
  FeatureRead request;
  if (!ParseFeatureRead(payload, request))
    return ErrorReply(EINVAL);
  const auto annex = description.annexes.find(request.annex);
  if (annex == description.annexes.end())
    return ErrorReply(ENOENT);
  // The reply must fit a packet once escaped, which at most doubles it.
  request.window.length =
      std::min<std::uint64_t>(request.window.length, (MaxPacketSize - 8) / 2);
  return FeatureReply(annex->second, request.window);
}

Reply GdbSession::Monitor(const std::string &payload) {
  Reply reply;
  std::string command;
  if (!FromHex(payload.substr(6), command)) {
    reply.packets.push_back(ErrorReply(EINVAL));
    return reply;
  }
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words >> std::ws, rest);
  bool ok = true;
  if (verb == "info") {
    AddOutput(reply, MonitorInfo());
  } else if (verb == "load" && !rest.empty()) {
    cpu.LoadOutFile(rest.c_str());
    reporter("karvel-gdbserver: load of " + rest + " requested for " + label);
    AddOutput(reply, label + ": load of " + rest + " requested\n");
  } else if (verb == "map") {
    AddOutput(reply, MonitorMap(rest, ok));
  } else if (verb == "help") {
    AddOutput(reply, MonitorHelp());
  } else {
    AddOutput(reply,
              "unknown monitor command \"" + command + "\"\n" + MonitorHelp());
  }
  reply.packets.push_back(ok ? "OK" : ErrorReply(EIO));
  return reply;
}

std::string GdbSession::MonitorMap(const std::string &arguments, bool &ok) {
  std::istringstream words(arguments);
  std::string firstText, secondText, extra;
  int first = 0;
  int second = 0;
  words >> firstText >> secondText >> extra;
  if (!extra.empty() || !ParseNumber(firstText, first) ||
      !ParseNumber(secondText, second))
    return "usage: monitor map FIRST SECOND (decimal or 0x-hex numbers)\n";
  const int status = cpu.ModifyMemoryMap(first, second);
  if (status != 0) {
    ok = false;
    return "memory map change failed: status " + std::to_string(status) + "\n";
  }
  return label + ": memory map set to " + Hex32(first) + " " + Hex32(second) +
         "\n";
}

std::string GdbSession::MonitorInfo() {
  std::ostringstream text;
  Orvo::Mek::Wexen::CpuInfo *info = nullptr;
  cpu.GetCpuInfo(&info);
  text << "label:            " << label << "\n";
  if (info) {
    const int id = info->GetProcessorID();
    const Karvel::ProcessorIdFields fields = Karvel::DecomposeProcessorId(id);
    char middle[8];
    std::snprintf(middle, sizeof middle, "0x%03x", fields.middle);
    text << "processor id:     " << Hex32(id) << " (high " << fields.high
         << ", middle " << middle << ", low " << fields.low << ")\n"
         << "processor type:   " << info->GetProcessorType() << "\n";
  }
  const int type = cpu.GetType();
  text << "target type:      " << type << " (" << Karvel::UnitSize(type)
       << "-byte units)\n"
       << "silicon revision: " << cpu.GetSiliconRevision() << "\n"
       << "simulator:        " << (cpu.IsSimulator() ? "yes" : "no") << "\n";
  return text.str();
}

} // namespace KarvelGdb
