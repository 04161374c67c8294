// SPDX-License-Identifier: MIT
#include "gdbserver/GdbSession.h"

#include "common/CpuInfoText.h"
#include "common/Numbers.h"
#include "common/ToolApp.h"
#include "gdbserver/Packet.h"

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
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

// Every resume request gdb may send; only continuing is in the CPU's
// interface.
bool IsContinue(const std::string &payload) {
  // Only a bare "c" counts. A "c" followed by an address matches nothing here or in Classify and
  // gets the empty reply, because the CPU cannot be resumed at a chosen address.
  if (payload == "c" || StartsWith(payload, "C"))
    return true;
  if (!StartsWith(payload, "vCont;"))
    return false;
  // Each action must continue: "vCont;c:1;c" passes, while "vCont;s:1;c" fails on its first action
  // and is then refused as a step.
  for (const std::string &action : KarvelTool::Split(payload.substr(6), ';'))
    if (action.empty() || (action[0] != 'c' && action[0] != 'C'))
      return false;
  return true;
}

// Monitor output travels as 'O' packets of hex text, at most a packet each.
void AddOutput(Reply &reply, const std::string &text) {
  // Splitting by raw bytes keeps each packet within the limit after hex doubles it. Empty text
  // adds no packet at all.
  const std::size_t chunk = MaxReplyBytes();
  for (std::size_t at = 0; at < text.size(); at += chunk)
    reply.packets.push_back("O" + ToHex(text.substr(at, chunk)));
}

std::string SupportedReply() {
  // The fixed text is 72 characters and a 64-bit size adds at most 16 hex digits, so 128 bytes
  // leave room. The protocol expects PacketSize in hex, hence %zx.
  char text[128];
  std::snprintf(text, sizeof text,
                "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;"
                "QStartNoAckMode+",
                MaxPacketSize);
  return text;
}

} // namespace

// With a packet size of 4096, for example, this gives 2044 bytes: 4088 characters when doubled,
// plus 1 letter and 4 for the frame make 4093.
std::size_t MaxReplyBytes() {
  // Hex or escaped binary at most doubles the bytes; a leading letter and
  // the frame's "$", "#xx" fit in the rest.
  return (MaxPacketSize - 8) / 2;
}

// Inside the initialisers a plain `label` or `reporter` means the parameter, which is moved from,
// so monitor is given the members through this->.
GdbSession::GdbSession(Orvo::Mek::Wexen::TargetAdapter &cpu,
                       const TargetDescription &description, std::string label,
                       Reporter reporter)
    : cpu(cpu), description(description), label(std::move(label)),
      reporter(std::move(reporter)), memory(cpu, cpu.GetType()),
      registers(cpu, description), monitor(cpu, description, this->label,
                                           this->reporter, memory, registers) {}

// Looks only at the packet's form and changes no state. Malformed arguments still get their
// request kind here, and the handlers answer them with an error.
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
  // These are prefix tests, so a longer name such as "qAttachedX" matches as well; the Attached
  // handler checks the name again for that reason.
  for (const auto &entry : named)
    if (StartsWith(payload, entry.first))
      return entry.second;
  if (payload == "QStartNoAckMode")
    return Request::NoAck;
  if (IsContinue(payload))
    return Request::Continue;
  // IsContinue has already taken the lists that only continue, so what is left holds at least one
  // action the CPU cannot do.
  if (StartsWith(payload, "vCont;"))
    return Request::Step;
  // The payload cannot be empty here. Packets without arguments must be exactly one character
  // long, while those with arguments are accepted by their letter alone.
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
  // Thread selection and thread-alive queries get a plain OK without a look at the thread number.
  case 'H':
  case 'T':
    return Request::Ok;
  default:
    return Request::Unknown;
  }
}

// Turns one packet into its reply: Classify names the request and the table picks the handler. The
// handler's Reply carries the packets to send and, in `next`, whether the session goes on, runs,
// detaches or ends.
Reply GdbSession::Handle(const std::string &payload) {
  using Handler = Reply (GdbSession::*)(const std::string &);
  // Built once, on the first call, and shared by all sessions, since member pointers hold no
  // session state. A new Request kind needs an entry here as well as a rule in Classify.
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
  // Unknown has no entry, so it ends here. In gdb's protocol an empty reply means that the request
  // is not supported.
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

// Once attached is set, another "?" only reports the state and does not pause the CPU again.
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
  // Drops the leading "G". A result of 0 means success; any other value goes to gdb as the error
  // number.
  const int error = registers.WriteAll(payload.substr(1));
  return Answer(error ? ErrorReply(error) : "OK");
}

Reply GdbSession::ContinueQuery(const std::string &) {
  // Offers just the actions IsContinue accepts, so the two have to change together.
  return Answer("vCont;c;C");
}

// The message shows only the packet's first letter, so a refused "vCont;s" is reported as "v".
Reply GdbSession::RefuseStep(const std::string &payload) {
  reporter("karvel-gdbserver: refused " + payload.substr(0, 1) + ": " + label +
           " cannot single-step (its interface has only pause and resume)");
  return Answer("");
}

Reply GdbSession::RefuseBreakpoint(const std::string &payload) {
  const char type = payload.size() > 1 ? payload[1] : '?';
  // No breakpoint is ever inserted, so there is nothing to remove and the removal is answered as
  // unsupported.
  if (payload[0] == 'z')
    return Answer("");
  // Types 2 to 4 are the write, read and access watchpoints. For "Z2,1000,4" the type is '2', so
  // the reason says "has no watchpoints" and the reply starts with "E.refused.".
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
  // gdb expects no answer to "k" but waits for an OK to vKill, so for "k" the packet list stays
  // empty. The CPU is neither paused nor resumed here.
  if (payload != "k")
    reply.packets.push_back("OK");
  reply.next = Reply::Next::Killed;
  return reply;
}

Reply GdbSession::Acknowledge(const std::string &) { return Answer("OK"); }

Reply GdbSession::Attached(const std::string &payload) {
  if (payload != "qAttached" && !StartsWith(payload, "qAttached:"))
    return Answer("");
  // Tells gdb that the target existed before the session, so that it detaches when it quits
  // instead of killing it.
  return Answer("1");
}

// Handles gdb's interrupt, which is not a packet and so does not come through Handle. "S02"
// reports a stop by signal 2, SIGINT, the stop gdb expects after Ctrl-C.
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
  // On success there is no packet: gdb takes the next reply to a continue as the CPU's stop, so an
  // OK here would be misread. On failure `next` is left alone and gdb gets only the error.
  reply.next = Reply::Next::Running;
  return reply;
}

Reply GdbSession::Detach(const std::string &) {
  Reply reply;
  // A detached target runs on, as gdb expects.
  if (cpu.TargetResume() == 0)
    reporter("karvel-gdbserver: resumed " + label + " as gdb detached");
  // Unlike a continue, a detach is answered right away, since gdb waits for this OK and not for a
  // stop.
  reply.packets.push_back("OK");
  reply.next = Reply::Next::Detached;
  return reply;
}

// Answers two hex digits per byte: "m1000,4" over the bytes 01 02 03 04 gives "01020304".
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

// Serves both M, whose data is hex, and X, whose data is binary. After parsing, `bytes` holds the
// data itself and its size decides how much is written.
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
  // The register is read only when the packet parsed. A malformed packet and a register that
  // cannot be read give the same error.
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
  // Annexes are looked up by the exact name gdb sends.
  const auto annex = description.annexes.find(request.annex);
  if (annex == description.annexes.end())
    return Answer(ErrorReply(ENOENT));
  // This shortens one window, not the document: gdb asks again from a later offset until a reply
  // is marked as the last.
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
  // A memory map has no named parts, so the annex must be empty, as in
  // "qXfer:memory-map:read::0,400". The document is built again for each window, and its text
  // depends only on the CPU's type.
  if (!ParseXferRead(payload, "memory-map", request) || !request.annex.empty())
    return Answer(ErrorReply(EINVAL));
  request.window.length =
      std::min<std::uint64_t>(request.window.length, MaxReplyBytes());
  return Answer(FeatureReply(MemoryMapDocument(), request.window));
}

Reply GdbSession::Monitor(const std::string &payload) {
  std::string command;
  // Skips the 6 characters of "qRcmd," and decodes the rest: "qRcmd,68656c70" runs the command
  // "help".
  if (!FromHex(payload.substr(6), command))
    return Answer(ErrorReply(EINVAL));
  const MonitorCommands::Outcome outcome = monitor.Run(command);
  Reply reply;
  // Output comes first because the OK or error after it ends the command for gdb.
  AddOutput(reply, outcome.output);
  // A command that was recognised but failed answers EIO, and one that was not recognised answers
  // EINVAL; text either produced has already been added.
  reply.packets.push_back(
      outcome.ok ? "OK" : ErrorReply(outcome.known ? EIO : EINVAL));
  return reply;
}

} // namespace KarvelGdb
