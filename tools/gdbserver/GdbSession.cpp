// SPDX-License-Identifier: MIT
#include "GdbSession.h"

#include "CpuInfoText.h"
#include "Numbers.h"
#include "Packet.h"
#include "ToolApp.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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

std::string Hex32(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// Monitor output travels as 'O' packets of hex text, at most a packet each.
void AddOutput(Reply &reply, const std::string &text) {
  const std::size_t chunk = MaxReplyBytes();
  for (std::size_t at = 0; at < text.size(); at += chunk)
    reply.packets.push_back("O" + ToHex(text.substr(at, chunk)));
}

std::string SupportedReply() {
  char text[128];
  std::snprintf(text, sizeof text,
                "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;"
                "QStartNoAckMode+",
                MaxPacketSize);
  return text;
}

std::vector<std::string> Words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A gdb byte address: the CPU's 32-bit unit addresses times a unit of up to
// four bytes.
bool ParseAddress(const std::string &text, std::uint64_t &address) {
  std::int64_t value = 0;
  if (KarvelTool::ParseNumber(text, 0, (std::int64_t(1) << 34) - 1, value) !=
      KarvelTool::NumberStatus::Ok)
    return false;
  address = static_cast<std::uint64_t>(value);
  return true;
}

std::uint32_t LittleEndian(const std::string &bytes, std::size_t at,
                           std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |=
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i]))
        << (8 * i);
  return value;
}

// The mdX/mwX commands: the width of their name's last letter.
std::size_t Width(const std::string &verb) {
  switch (verb.back()) {
  case 'w':
    return 4;
  case 'h':
    return 2;
  default:
    return 1;
  }
}

/// Most elements one mdX shows.
constexpr std::int64_t MaxDumpCount = 4096;

} // namespace

const std::string &StartDirectory() {
  static const std::string directory = [] {
    std::error_code failed;
    return std::filesystem::current_path(failed).string();
  }();
  return directory;
}

std::size_t MaxReplyBytes() {
  // Hex or escaped binary at most doubles the bytes; a leading letter and
  // the frame's "$", "#xx" fit in the rest.
  return (MaxPacketSize - 8) / 2;
}

struct GdbSession::MonitorCommand {
  const char *verb;
  const char *usage;
  const char *summary;
  /// Output for gdb; false for a failure or a usage error.
  bool (GdbSession::*handler)(const std::vector<std::string> &arguments,
                              std::string &output);
};

const std::vector<GdbSession::MonitorCommand> &GdbSession::MonitorCommands() {
  static const std::vector<MonitorCommand> commands = {
      {"help", "help", "this text", &GdbSession::MonitorHelp},
      {"info", "info", "the CPU's description and the faked registers",
       &GdbSession::MonitorInfo},
      {"halt", "halt", "pauses the CPU", &GdbSession::MonitorHalt},
      {"resume", "resume", "resumes the CPU (gdb still sees it stopped)",
       &GdbSession::MonitorResume},
      {"reg", "reg [NAME [VALUE]]",
       "every described register, one, or sets one",
       &GdbSession::MonitorRegister},
      {"mdw", "mdw ADDR [COUNT]", "shows COUNT 32-bit words at byte ADDR",
       &GdbSession::MonitorDump},
      {"mdh", "mdh ADDR [COUNT]", "shows 16-bit halfwords",
       &GdbSession::MonitorDump},
      {"mdb", "mdb ADDR [COUNT]", "shows bytes", &GdbSession::MonitorDump},
      {"mww", "mww ADDR VALUE", "writes a 32-bit word at byte ADDR",
       &GdbSession::MonitorWrite},
      {"mwh", "mwh ADDR VALUE", "writes a 16-bit halfword",
       &GdbSession::MonitorWrite},
      {"mwb", "mwb ADDR VALUE", "writes a byte", &GdbSession::MonitorWrite},
      {"load", "load FILE", "asks the debugger to load a program file",
       &GdbSession::MonitorLoad},
      {"map", "map FIRST SECOND", "changes the CPU's memory map",
       &GdbSession::MonitorMap},
  };
  return commands;
}

GdbSession::GdbSession(Orvo::Mek::Wexen::TargetAdapter &cpu,
                       const TargetDescription &description, std::string label,
                       Reporter reporter)
    : cpu(cpu), description(description), label(std::move(label)),
      reporter(std::move(reporter)), memory(cpu, cpu.GetType()),
      registers(cpu, description) {}

GdbSession::Request GdbSession::Classify(const std::string &payload) {
  if (payload.empty())
    return Request::Unknown;
  // Named packets first, by their whole name or the prefix that ends it.
  static const std::pair<const char *, Request> named[] = {
      {"qSupported", Request::Supported},
      {"qXfer:features:read:", Request::Features},
      {"qXfer:memory-map:read:", Request::MemoryMap},
      {"qRcmd,", Request::Monitor},
      {"qAttached", Request::Attached},
      {"qSymbol", Request::Ok},
      {"vCont?", Request::ContinueQuery},
      {"vKill", Request::Kill},
  };
  for (const auto &entry : named)
    if (StartsWith(payload, entry.first))
      return entry.second;
  if (payload == "QStartNoAckMode")
    return Request::NoAck;
  if (IsContinue(payload))
    return Request::Continue;
  if (StartsWith(payload, "vCont;"))
    return Request::Step;
  switch (payload[0]) {
  case '?':
    return payload.size() == 1 ? Request::Attach : Request::Unknown;
  case 'g':
    return payload.size() == 1 ? Request::ReadRegisters : Request::Unknown;
  case 'G':
    return Request::WriteRegisters;
  case 'p':
    return Request::ReadRegister;
  case 'P':
    return Request::WriteRegister;
  case 'm':
    return Request::ReadMemory;
  case 'M':
  case 'X':
    return Request::WriteMemory;
  case 's':
  case 'S':
  case 'i':
  case 'I':
    return Request::Step;
  case 'Z':
  case 'z':
    return Request::Breakpoint;
  case 'D':
    return payload == "D" || StartsWith(payload, "D;") ? Request::Detach
                                                       : Request::Unknown;
  case 'k':
    return payload.size() == 1 ? Request::Kill : Request::Unknown;
  case 'H':
  case 'T':
    return Request::Ok;
  default:
    return Request::Unknown;
  }
}

Reply GdbSession::Handle(const std::string &payload) {
  using Handler = Reply (GdbSession::*)(const std::string &);
  static const std::map<Request, Handler> handlers = {
      {Request::Supported, &GdbSession::Supported},
      {Request::NoAck, &GdbSession::StartNoAck},
      {Request::Attach, &GdbSession::Attach},
      {Request::ReadRegisters, &GdbSession::ReadRegisters},
      {Request::WriteRegisters, &GdbSession::WriteRegisters},
      {Request::ReadRegister, &GdbSession::ReadRegister},
      {Request::WriteRegister, &GdbSession::WriteRegister},
      {Request::ReadMemory, &GdbSession::ReadMemory},
      {Request::WriteMemory, &GdbSession::WriteMemory},
      {Request::Features, &GdbSession::ReadFeature},
      {Request::MemoryMap, &GdbSession::ReadMemoryMap},
      {Request::Monitor, &GdbSession::Monitor},
      {Request::ContinueQuery, &GdbSession::ContinueQuery},
      {Request::Continue, &GdbSession::Resume},
      {Request::Step, &GdbSession::RefuseStep},
      {Request::Breakpoint, &GdbSession::RefuseBreakpoint},
      {Request::Detach, &GdbSession::Detach},
      {Request::Kill, &GdbSession::Kill},
      {Request::Ok, &GdbSession::Acknowledge},
      {Request::Attached, &GdbSession::Attached},
  };
  const auto found = handlers.find(Classify(payload));
  if (found == handlers.end())
    return Answer("");
  return (this->*found->second)(payload);
}

Reply GdbSession::Answer(std::string packet) {
  Reply reply;
  reply.packets.push_back(std::move(packet));
  return reply;
}

Reply GdbSession::Supported(const std::string &) {
  return Answer(SupportedReply());
}

Reply GdbSession::StartNoAck(const std::string &) {
  ackMode = false;
  return Answer("OK");
}

Reply GdbSession::Attach(const std::string &) {
  // Attaching halts the CPU, as gdb expects of a target it attaches to.
  if (!attached && cpu.TargetPause() == 0)
    reporter("karvel-gdbserver: paused " + label + " for gdb");
  attached = true;
  return Answer(StopReply());
}

Reply GdbSession::ReadRegisters(const std::string &) {
  return Answer(registers.ReadAll());
}

Reply GdbSession::WriteRegisters(const std::string &payload) {
  const int error = registers.WriteAll(payload.substr(1));
  return Answer(error ? ErrorReply(error) : "OK");
}

Reply GdbSession::ContinueQuery(const std::string &) {
  return Answer("vCont;c;C");
}

Reply GdbSession::RefuseStep(const std::string &payload) {
  reporter("karvel-gdbserver: refused " + payload.substr(0, 1) + ": " + label +
           " cannot single-step (its interface has only pause and resume)");
  return Answer("");
}

Reply GdbSession::RefuseBreakpoint(const std::string &payload) {
  const char type = payload.size() > 1 ? payload[1] : '?';
  if (payload[0] == 'z')
    return Answer("");
  const bool watch = type >= '2' && type <= '4';
  const std::string reason =
      label + (watch ? " has no watchpoints" : " has no breakpoints") +
      " (its interface has only pause and resume)";
  reporter("karvel-gdbserver: refused " + payload.substr(0, 2) + ": " + reason);
  // An error, never an empty reply: to an empty Z0 gdb would write breakpoint
  // instructions into the CPU's memory instead. gdb shows the text of an
  // "E.kind.text" reply to Z1.
  if (type != '0')
    return Answer("E.refused." + reason);
  return Answer(ErrorReply(EOPNOTSUPP));
}

Reply GdbSession::Kill(const std::string &payload) {
  Reply reply;
  if (payload != "k")
    reply.packets.push_back("OK");
  reply.next = Reply::Next::Killed;
  return reply;
}

Reply GdbSession::Acknowledge(const std::string &) { return Answer("OK"); }

Reply GdbSession::Attached(const std::string &payload) {
  if (payload != "qAttached" && !StartsWith(payload, "qAttached:"))
    return Answer("");
  return Answer("1");
}

std::string GdbSession::Interrupt() {
  if (cpu.TargetPause() != 0)
    return ErrorReply(EIO);
  reporter("karvel-gdbserver: paused " + label + " at gdb's interrupt");
  return "S02";
}

Reply GdbSession::Resume(const std::string &) {
  Reply reply;
  if (cpu.TargetResume() != 0) {
    reply.packets.push_back(ErrorReply(EIO));
    return reply;
  }
  reporter("karvel-gdbserver: resumed " + label);
  reply.next = Reply::Next::Running;
  return reply;
}

Reply GdbSession::Detach(const std::string &) {
  Reply reply;
  // A detached target runs on, as gdb expects.
  if (cpu.TargetResume() == 0)
    reporter("karvel-gdbserver: resumed " + label + " as gdb detached");
  reply.packets.push_back("OK");
  reply.next = Reply::Next::Detached;
  return reply;
}

Reply GdbSession::ReadMemory(const std::string &payload) {
  Range range;
  if (!ParseMemoryRead(payload, range))
    return Answer(ErrorReply(EINVAL));
  // gdb takes a short read and asks for the rest.
  range.length = std::min<std::uint64_t>(range.length, MaxReplyBytes());
  std::string bytes;
  if (const int error = memory.Read(range.address, range.length, bytes))
    return Answer(ErrorReply(error));
  return Answer(ToHex(bytes));
}

Reply GdbSession::WriteMemory(const std::string &payload) {
  Range range;
  std::string bytes;
  if (!ParseMemoryWrite(payload, range, bytes))
    return Answer(ErrorReply(EINVAL));
  const int error = memory.Write(range.address, bytes);
  return Answer(error ? ErrorReply(error) : "OK");
}

Reply GdbSession::ReadRegister(const std::string &payload) {
  std::uint64_t number = 0;
  std::string hex;
  if (!ParseRegisterRead(payload, number) || !registers.Read(number, hex))
    return Answer(ErrorReply(EINVAL));
  return Answer(hex);
}

Reply GdbSession::WriteRegister(const std::string &payload) {
  std::uint64_t number = 0;
  std::string bytes;
  if (!ParseRegisterWrite(payload, number, bytes))
    return Answer(ErrorReply(EINVAL));
  const int error = registers.Write(number, bytes);
  return Answer(error ? ErrorReply(error) : "OK");
}

Reply GdbSession::ReadFeature(const std::string &payload) {
  FeatureRead request;
  if (!ParseFeatureRead(payload, request))
    return Answer(ErrorReply(EINVAL));
  const auto annex = description.annexes.find(request.annex);
  if (annex == description.annexes.end())
    return Answer(ErrorReply(ENOENT));
  request.window.length =
      std::min<std::uint64_t>(request.window.length, MaxReplyBytes());
  return Answer(FeatureReply(annex->second, request.window));
}

std::string GdbSession::MemoryMapDocument() {
  // Every unit address the CPU's type gives, as gdb's byte addresses; the
  // simulator's capacity bounds what is written, not where.
  const std::uint64_t bytes =
      (std::uint64_t(1) << 32) * Karvel::UnitSize(cpu.GetType());
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(bytes));
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map "
         "V1.0//EN\" \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
         "<memory-map>\n"
         "  <memory type=\"ram\" start=\"0x0\" length=\"" +
         std::string(text) +
         "\"/>\n"
         "</memory-map>\n";
}

Reply GdbSession::ReadMemoryMap(const std::string &payload) {
  FeatureRead request;
  if (!ParseXferRead(payload, "memory-map", request) || !request.annex.empty())
    return Answer(ErrorReply(EINVAL));
  request.window.length =
      std::min<std::uint64_t>(request.window.length, MaxReplyBytes());
  return Answer(FeatureReply(MemoryMapDocument(), request.window));
}

Reply GdbSession::Monitor(const std::string &payload) {
  std::string command;
  if (!FromHex(payload.substr(6), command))
    return Answer(ErrorReply(EINVAL));
  std::vector<std::string> words = Words(command);
  const std::string verb = words.empty() ? "help" : words.front();
  if (!words.empty())
    words.erase(words.begin());
  Reply reply;
  const auto &commands = MonitorCommands();
  const auto found =
      std::find_if(commands.begin(), commands.end(),
                   [&verb](const MonitorCommand &c) { return verb == c.verb; });
  std::string output;
  bool ok = false;
  if (found == commands.end()) {
    std::string help;
    MonitorHelp({}, help);
    output = "unknown monitor command \"" + verb + "\"\n" + help;
  } else {
    monitorVerb = found->verb;
    ok = (this->*found->handler)(words, output);
    if (!ok && output.empty())
      output = std::string("usage: monitor ") + found->usage +
               " (numbers decimal or 0x-hex)\n";
  }
  AddOutput(reply, output);
  reply.packets.push_back(
      ok ? "OK" : ErrorReply(found == commands.end() ? EINVAL : EIO));
  return reply;
}

bool GdbSession::MonitorHelp(const std::vector<std::string> &arguments,
                             std::string &output) {
  if (!arguments.empty())
    return false;
  for (const MonitorCommand &c : MonitorCommands()) {
    std::string usage = std::string("monitor ") + c.usage;
    usage.resize(std::max<std::size_t>(usage.size() + 1, 30), ' ');
    output += usage + c.summary + "\n";
  }
  return true;
}

bool GdbSession::MonitorHalt(const std::vector<std::string> &arguments,
                             std::string &output) {
  if (!arguments.empty())
    return false;
  if (cpu.TargetPause() != 0) {
    output = label + " refused to halt\n";
    return false;
  }
  reporter("karvel-gdbserver: paused " + label + " at gdb's monitor halt");
  output = label + " halted\n";
  return true;
}

bool GdbSession::MonitorResume(const std::vector<std::string> &arguments,
                               std::string &output) {
  if (!arguments.empty())
    return false;
  if (cpu.TargetResume() != 0) {
    output = label + " refused to resume\n";
    return false;
  }
  reporter("karvel-gdbserver: resumed " + label + " at gdb's monitor resume");
  output = label + " resumed (gdb still sees it stopped: 'continue' waits "
                   "for its next stop)\n";
  return true;
}

bool GdbSession::MonitorRegister(const std::vector<std::string> &arguments,
                                 std::string &output) {
  if (arguments.size() > 2)
    return false;
  const std::vector<std::string> faked = registers.FakedNames();
  bool found = false;
  for (const auto &entry : description.registers) {
    const RegisterSlot &slot = entry.second;
    if (!arguments.empty() && !SameName(arguments[0], slot.name))
      continue;
    found = true;
    if (arguments.size() == 2) {
      int value = 0;
      if (KarvelTool::ParseWord(arguments[1], value) !=
          KarvelTool::NumberStatus::Ok)
        return false;
      std::string bytes(slot.bits / 8, '\0');
      for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        bytes[i] =
            static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
      if (registers.Write(entry.first, bytes) != 0) {
        output = label + " refused the write of " + slot.name + "\n";
        return false;
      }
    }
    std::string hex;
    registers.Read(entry.first, hex);
    std::string bytes;
    std::string shown = "unavailable";
    if (FromHex(hex, bytes)) {
      // gdb's hex is little-endian; people read the most significant first.
      shown = "0x" + ToHex(std::string(bytes.rbegin(), bytes.rend()));
    }
    const bool isFaked =
        std::find(faked.begin(), faked.end(), slot.name) != faked.end();
    std::string name = slot.name;
    name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
    output += name + shown + (isFaked ? " (faked)" : "") + "\n";
  }
  if (!found) {
    output = "no register " + arguments[0] + " in the target description\n";
    return false;
  }
  return true;
}

bool GdbSession::MonitorDump(const std::vector<std::string> &arguments,
                             std::string &output) {
  const std::size_t width = Width(monitorVerb);
  std::uint64_t address = 0;
  std::int64_t count = 1;
  if (arguments.empty() || arguments.size() > 2 ||
      !ParseAddress(arguments[0], address) ||
      (arguments.size() == 2 &&
       KarvelTool::ParseNumber(arguments[1], 1, MaxDumpCount, count) !=
           KarvelTool::NumberStatus::Ok))
    return false;
  std::string bytes;
  if (const int error =
          memory.Read(address, std::uint64_t(count) * width, bytes)) {
    output = label + ": cannot read memory at " + arguments[0] + " (" +
             std::strerror(error) + ")\n";
    return false;
  }
  const std::size_t perLine = width == 1 ? 16 : 8;
  char text[32];
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    if (i % perLine == 0) {
      std::snprintf(text, sizeof text, "%s0x%08llx:", i ? "\n" : "",
                    static_cast<unsigned long long>(address + i * width));
      output += text;
    }
    std::snprintf(text, sizeof text, " %0*x", static_cast<int>(width * 2),
                  LittleEndian(bytes, i * width, width));
    output += text;
  }
  output += "\n";
  return true;
}

bool GdbSession::MonitorWrite(const std::vector<std::string> &arguments,
                              std::string &output) {
  const std::size_t width = Width(monitorVerb);
  std::uint64_t address = 0;
  int value = 0;
  if (arguments.size() != 2 || !ParseAddress(arguments[0], address) ||
      KarvelTool::ParseWord(arguments[1], value) !=
          KarvelTool::NumberStatus::Ok)
    return false;
  const auto bits = static_cast<std::uint32_t>(value);
  if (width < 4 && (bits >> (8 * width)) != 0 &&
      value >= 0) // a negative value is taken as its low bits
    return false;
  std::string bytes(width, '\0');
  for (std::size_t i = 0; i < width; ++i)
    bytes[i] = static_cast<char>(bits >> (8 * i));
  if (const int error = memory.Write(address, bytes)) {
    output = label + ": cannot write memory at " + arguments[0] + " (" +
             std::strerror(error) + ")\n";
    return false;
  }
  return true;
}

bool GdbSession::MonitorLoad(const std::vector<std::string> &arguments,
                             std::string &output) {
  if (arguments.size() != 1)
    return false;
  // The debugger runs elsewhere, in its own folder: it gets an absolute
  // path, of a file that exists here.
  std::error_code failed;
  std::filesystem::path name(arguments[0]);
  if (name.is_relative())
    name = std::filesystem::path(StartDirectory()) / name;
  const std::string path = name.lexically_normal().string();
  if (failed || !std::filesystem::is_regular_file(path, failed)) {
    output = "no file " + (path.empty() ? arguments[0] : path) + " here\n";
    return false;
  }
  cpu.LoadOutFile(path.c_str());
  reporter("karvel-gdbserver: load of " + path + " requested for " + label);
  output = label + ": load of " + path + " requested\n";
  return true;
}

bool GdbSession::MonitorMap(const std::vector<std::string> &arguments,
                            std::string &output) {
  int first = 0;
  int second = 0;
  if (arguments.size() != 2 ||
      KarvelTool::ParseWord(arguments[0], first) !=
          KarvelTool::NumberStatus::Ok ||
      KarvelTool::ParseWord(arguments[1], second) !=
          KarvelTool::NumberStatus::Ok)
    return false;
  const int status = cpu.ModifyMemoryMap(first, second);
  if (status != 0) {
    output =
        "memory map change failed: status " + std::to_string(status) + "\n";
    return false;
  }
  output = label + ": memory map set to " + Hex32(first) + " " + Hex32(second) +
           "\n";
  return true;
}

bool GdbSession::MonitorInfo(const std::vector<std::string> &arguments,
                             std::string &output) {
  if (!arguments.empty())
    return false;
  output = DescribeCpu();
  return true;
}

std::string GdbSession::DescribeCpu() {
  std::ostringstream text;
  text << KarvelTool::CpuInfoText(KarvelTool::ReadCpuFacts(cpu, label),
                                  KarvelTool::CpuInfoStyle::Lines);
  const std::vector<std::string> faked = registers.FakedNames();
  text << "faked registers: ";
  for (const std::string &name : faked)
    text << " " << name;
  text << (faked.empty() ? " none\n"
                         : " (gdb's model needs them; they read 0 until "
                           "written, and writes stay in the bridge)\n");
  return text.str();
}

} // namespace KarvelGdb
