// SPDX-License-Identifier: MIT
#include "gdbserver/ServerLoop.h"

#include "gdbserver/Packet.h"
#include "gdbserver/PacketChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace KarvelGdb {

namespace {

std::string Describe(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  const bool six = address->sa_family == AF_INET6;
  return (six ? "[" : "") + std::string(host) + (six ? "]:" : ":") + port;
}

bool Readable(const pollfd &entry) {
  return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

using Clock = std::chrono::steady_clock;

// A gdb sends its first bytes as soon as it connects; a client that is
// silent this long is something else (an Ice client waits for the server).
constexpr int IdentifyMs = 1000;
// The watchdog's look at a call that began after its last one.
constexpr int WatchdogTickMs = 100;

// Answers the first packet of a gdb that came while another is served with
// the reason, then closes: gdb 13 shows "Remote failure reply" and the text.
void Refuse(int fd, std::string reason) {
  PacketChannel channel(fd, MaxPacketSize);
  pollfd entry{fd, POLLIN, 0};
  std::vector<PacketChannel::Incoming> in;
  // A gdb sends its first packet at once; a silent client is not waited for
  // long.
  while (in.empty() && ::poll(&entry, 1, 5000) > 0 && channel.Receive(in)) {
  }
  if (!in.empty())
    channel.Send("E." + reason);
  ::shutdown(fd, SHUT_RDWR);
}

bool IsError(const std::string &packet) {
  return !packet.empty() && packet[0] == 'E';
}

// The first bytes a client sent, peeked so that the channel still reads
// them; what they say it is, or Unknown when it sent nothing in time.
ClientKind Identify(int fd, int stopFd, std::string &first, bool &stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(IdentifyMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0)
      return ClientKind::Unknown;
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(watched, 2, static_cast<int>(left)) < 0 && errno != EINTR)
      return ClientKind::Unknown;
    if (Readable(watched[1])) {
      stop = true;
      return ClientKind::Unknown;
    }
    if (!Readable(watched[0]))
      continue;
    char bytes[16];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_PEEK);
    if (got <= 0)
      return ClientKind::Unknown;
    first.assign(bytes, static_cast<std::size_t>(got));
    const ClientKind kind = IdentifyClient(first);
    if (kind != ClientKind::Unknown)
      return kind;
    // The first bytes of Ice's magic only: wait for the rest of it.
    ::poll(watched, 1, 10);
  }
}

// Printable, for a log line.
std::string Quoted(const std::string &bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x",
                  static_cast<unsigned char>(c));
    text += escaped;
  }
  return text + "\"";
}

std::string NotGdb(ClientKind kind, const std::string &first) {
  switch (kind) {
  case ClientKind::Ice:
    return "it speaks Ice, not gdb's remote protocol (a Karvel tool given "
           "the bridge's port? it wants the debugger's)";
  case ClientKind::Other:
    return "it is not gdb: it began with " + Quoted(first);
  default:
    return "it sent nothing within " + std::to_string(IdentifyMs / 1000) +
           " s, and gdb speaks first (an Ice client, such as karvel "
           "--connect given the bridge's port?)";
  }
}

} // namespace

int OpenListener(const std::string &host, int port, std::string &bound,
                 std::string &error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status =
          ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    error = host + ": " + ::gai_strerror(status);
    return -1;
  }
  int fd = -1;
  for (addrinfo *at = found; at && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC,
                  at->ai_protocol);
    if (fd < 0)
      continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0)
    return -1;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  bound = Describe(reinterpret_cast<sockaddr *>(&address), length);
  return fd;
}

struct ServerLoop::Connection {
  Connection(int fd, int stopFd, std::string who)
      : channel(fd, MaxPacketSize, stopFd), who(std::move(who)) {}

  PacketChannel channel;
  const std::string who;
  /// Made at the first request that reaches the CPU, dropped when the
  /// adapter it was made with is gone.
  std::shared_ptr<GdbSession> session;
  /// Received and not yet answered, oldest first.
  std::deque<PacketChannel::Incoming> pending;
  /// The CPU runs: gdb waits for a stop reply.
  bool running = false;
  /// gdb's qSupported offered "error-message+".
  bool errorText = false;
  /// The request whose call is in progress, and what stands in for its
  /// error where gdb waits for a stop reply.
  std::string inFlight;
  const char *inFlightStopReply = nullptr;
  /// What a thread that takes over sends first.
  std::vector<std::string> owed;
};

ServerLoop::ServerLoop(int listenFd, int stopFd, KarvelTool::CpuHandle &link,
                       const TargetDescription &description, StopEvents *events,
                       Reporter reporter, int callTimeoutMs)
    : listenFd(listenFd), stopFd(stopFd), link(link), description(description),
      label(link.Label()), events(events), reporter(std::move(reporter)),
      callTimeoutMs(callTimeoutMs) {
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    wake[0] = wake[1] = -1;
}

ServerLoop::~ServerLoop() {
  for (std::thread &thread : servers)
    if (thread.joinable())
      thread.detach();
  for (const int fd : wake)
    if (fd >= 0)
      ::close(fd);
}

bool ServerLoop::Hung() {
  std::lock_guard<std::mutex> guard(mutex);
  return hungAtStop;
}

void ServerLoop::Wake() {
  const char byte = 1;
  while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

std::string ServerLoop::Accept(int &fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &length,
                 SOCK_CLOEXEC);
  if (fd < 0)
    return std::string();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Describe(reinterpret_cast<sockaddr *>(&peer), length);
}

void ServerLoop::Run() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    servers.emplace_back(&ServerLoop::Serve, this, generation, nullptr);
  }
  // The watchdog: the calls are made by the serving threads themselves.
  for (;;) {
    pollfd watched[2] = {{stopFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(watched, 2, WatchdogWait()) < 0 && errno != EINTR)
      break;
    if (Readable(watched[0]))
      break;
    char bytes[64];
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (ended)
        break;
    }
    CheckCall();
  }
  // Every serving thread sees the stop itself; one in a CPU call may never
  // return, and is left to the process's end.
  std::vector<std::thread> finishing;
  {
    std::lock_guard<std::mutex> guard(mutex);
    hungAtStop = inCall;
    for (std::thread &thread : servers) {
      if (inCall && thread.get_id() == callThread)
        thread.detach();
      else
        finishing.push_back(std::move(thread));
    }
    servers.clear();
  }
  for (std::thread &thread : finishing)
    thread.join();
}

int ServerLoop::WatchdogWait() {
  std::lock_guard<std::mutex> guard(mutex);
  if (inCall && !abandoned) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            callStarted + std::chrono::milliseconds(callTimeoutMs) -
            Clock::now())
            .count();
    return static_cast<int>(std::max<std::int64_t>(0, left) + 1);
  }
  // A call's start is not signalled (that would cost every packet a
  // wake-up): it is seen at the next tick.
  return current ? std::min(WatchdogTickMs, callTimeoutMs) : -1;
}

void ServerLoop::CheckCall() {
  std::lock_guard<std::mutex> guard(mutex);
  if (!inCall || abandoned || !current ||
      Clock::now() < callStarted + std::chrono::milliseconds(callTimeoutMs))
    return;
  abandoned = true;
  ++generation;
  const std::string why = label + " did not answer within " +
                          std::to_string(callTimeoutMs) +
                          " ms; gdb gets errors until it does";
  reporter("karvel-gdbserver: " + why);
  current->owed =
      Failure(*current, current->inFlight, why, current->inFlightStopReply)
          .packets;
  servers.emplace_back(&ServerLoop::Serve, this, generation, current);
}

void ServerLoop::Serve(unsigned number,
                       std::shared_ptr<Connection> connection) {
  Outcome outcome = Outcome::Going;
  if (connection) {
    const std::vector<std::string> owed = std::move(connection->owed);
    outcome = SendAll(*connection, owed);
  }
  for (;;) {
    if (!connection && outcome == Outcome::Going) {
      bool stop = false;
      connection = AcceptGdb(stop);
      if (stop)
        outcome = Outcome::Stop;
      if (!connection)
        continue;
    }
    if (connection) {
      if (outcome == Outcome::Going)
        outcome = ServeConnection(*connection, number);
      if (outcome == Outcome::Superseded)
        return;
      reporter("karvel-gdbserver: gdb disconnected from " + label);
      std::lock_guard<std::mutex> guard(mutex);
      current.reset();
      connection.reset();
    }
    if (outcome == Outcome::Stop)
      break;
    outcome = Outcome::Going;
  }
  std::lock_guard<std::mutex> guard(mutex);
  ended = true;
  Wake();
}

std::shared_ptr<ServerLoop::Connection> ServerLoop::AcceptGdb(bool &stop) {
  pollfd watched[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  if (::poll(watched, 2, -1) < 0) {
    stop = errno != EINTR;
    return nullptr;
  }
  if (Readable(watched[1])) {
    stop = true;
    return nullptr;
  }
  if (!Readable(watched[0]))
    return nullptr;
  int fd = -1;
  const std::string who = Accept(fd);
  if (fd < 0)
    return nullptr;
  std::string first;
  const ClientKind kind = Identify(fd, stopFd, first, stop);
  if (kind != ClientKind::Gdb) {
    ::close(fd);
    if (!stop)
      reporter("karvel-gdbserver: closed the connection from " + who +
               " to the gdb port of " + label + ": " + NotGdb(kind, first));
    return nullptr;
  }
  reporter("karvel-gdbserver: gdb connected from " + who + " for " + label);
  auto connection = std::make_shared<Connection>(fd, stopFd, who);
  std::lock_guard<std::mutex> guard(mutex);
  current = connection;
  Wake();
  return connection;
}

void ServerLoop::RefuseNewcomer(const std::string &served) {
  int fd = -1;
  const std::string who = Accept(fd);
  if (fd < 0)
    return;
  const std::string reason = "karvel-gdbserver serves " + label +
                             " to one gdb at a time, and gdb from " + served +
                             " is connected";
  reporter("karvel-gdbserver: refused gdb from " + who + ": " + reason);
  std::thread(Refuse, fd, reason).detach();
}

Reply ServerLoop::Call(Connection &connection, unsigned number,
                       const std::string &payload, const Request &request,
                       const char *stopReply, bool &superseded) {
  superseded = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (inCall)
      return Failure(connection, payload,
                     label + " still has not answered an earlier request",
                     stopReply);
    inCall = true;
    abandoned = false;
    callStarted = Clock::now();
    callThread = std::this_thread::get_id();
    connection.inFlight = payload;
    connection.inFlightStopReply = stopReply;
  }
  // The call works on its own handle to the session: if it is abandoned,
  // what it changes is not the connection's.
  std::shared_ptr<GdbSession> session = connection.session;
  Reply reply = RunRequest(connection, session, payload, request);
  {
    std::lock_guard<std::mutex> guard(mutex);
    inCall = false;
    if (number != generation) {
      superseded = true;
      return Reply();
    }
  }
  connection.session = std::move(session);
  // gdb takes nothing but a stop reply where it waits for one (to '?' it
  // would spin on an error): it is told the CPU is stopped, and its next
  // request gets the error that says why.
  if (stopReply && !reply.packets.empty() && IsError(reply.packets.back()))
    reply.packets.back() = stopReply;
  return reply;
}

Reply ServerLoop::RunRequest(Connection &connection,
                             std::shared_ptr<GdbSession> &session,
                             const std::string &payload,
                             const Request &request) {
  KarvelTool::Diagnosis why;
  Orvo::Mek::Wexen::TargetAdapter *cpu = link.Get(why);
  if (!cpu) {
    session.reset();
    return Failure(connection, payload, why.message, nullptr);
  }
  // A session is made for each adapter: the one it had may be gone.
  if (!session)
    session = std::make_shared<GdbSession>(*cpu, description, label, reporter);
  Reply reply = request(*session);
  if (std::none_of(reply.packets.begin(), reply.packets.end(), IsError))
    return reply;
  why = link.Lost();
  if (!why)
    return reply;
  session.reset();
  // A new CPU answers now. gdb 13 drops the registers it read only at a stop
  // reply, which it takes only while it waits for one (a notification is
  // not honoured outside non-stop mode): the user is told.
  if (link.Holds())
    why.message += "; gdb shows the old CPU's registers until it stops again "
                   "(maintenance flush register-cache drops them)";
  reporter("karvel-gdbserver: " + why.message);
  return Failure(connection, payload, why.message, nullptr);
}

Reply ServerLoop::Failure(const Connection &connection,
                          const std::string &payload, const std::string &why,
                          const char *stopReply) {
  Reply reply;
  if (stopReply) {
    reply.packets.push_back(stopReply);
    return reply;
  }
  // What the bridge does not support is told so even without a CPU: gdb
  // gives up its connection at an error to some probes (vMustReplyEmpty).
  if (!GdbSession::Supports(payload)) {
    reply.packets.emplace_back();
    return reply;
  }
  // A monitor command shows console output: the reason goes there, and
  // gdb stops at the error.
  if (payload.rfind("qRcmd,", 0) == 0)
    reply.packets.push_back("O" + ToHex(why + "\n"));
  reply.packets.push_back(FailureReply(payload, why, connection.errorText));
  return reply;
}

ServerLoop::Outcome
ServerLoop::SendAll(Connection &connection,
                    const std::vector<std::string> &packets) {
  for (const std::string &packet : packets) {
    if (connection.channel.Send(packet))
      continue;
    switch (connection.channel.LastFailure()) {
    case PacketChannel::SendFailure::Stopped:
      return Outcome::Stop;
    case PacketChannel::SendFailure::Stalled:
      reporter("karvel-gdbserver: gdb from " + connection.who +
               " read nothing for " +
               std::to_string(PacketChannel::DefaultSendDeadlineMs / 1000) +
               " s; dropped it");
      return Outcome::Ended;
    default:
      return Outcome::Ended;
    }
  }
  return Outcome::Going;
}

ServerLoop::Outcome ServerLoop::ServeConnection(Connection &connection,
                                                unsigned number) {
  PacketChannel &channel = connection.channel;
  for (;;) {
    while (!connection.pending.empty()) {
      PacketChannel::Incoming in = std::move(connection.pending.front());
      connection.pending.pop_front();
      const Outcome outcome =
          Handle(connection, number, in.payload,
                 in.kind == PacketChannel::Incoming::Kind::Interrupt);
      if (outcome != Outcome::Going)
        return outcome;
    }
    const bool running = connection.running;
    pollfd watched[4] = {{channel.Fd(), POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {events && running ? events->Fd() : -1, POLLIN, 0},
                         {listenFd, POLLIN, 0}};
    if (::poll(watched, 4, -1) < 0) {
      if (errno == EINTR)
        continue;
      return Outcome::Ended;
    }
    if (Readable(watched[1]))
      return Outcome::Stop;
    if (Readable(watched[3]))
      RefuseNewcomer(connection.who);
    if (running && Readable(watched[2]) && AnyStop(events->Take())) {
      connection.running = false;
      reporter("karvel-gdbserver: " + label + " stopped");
      const Outcome outcome = SendAll(connection, {"S05"});
      if (outcome != Outcome::Going)
        return outcome;
    }
    if (!Readable(watched[0]))
      continue;
    std::vector<PacketChannel::Incoming> incoming;
    if (!channel.Receive(incoming)) {
      if (channel.LastFailure() == PacketChannel::SendFailure::Stopped)
        return Outcome::Stop;
      if (channel.InPacket())
        reporter("karvel-gdbserver: gdb left in the middle of a packet");
      return Outcome::Ended;
    }
    for (PacketChannel::Incoming &in : incoming)
      connection.pending.push_back(std::move(in));
  }
}

ServerLoop::Outcome ServerLoop::Handle(Connection &connection, unsigned number,
                                       const std::string &payload,
                                       bool interrupt) {
  bool superseded = false;
  if (interrupt) {
    if (!connection.running)
      return Outcome::Going;
    connection.running = false;
    const Reply reply = Call(
        connection, number, "\x03",
        [](GdbSession &session) {
          Reply stop;
          stop.packets.push_back(session.Interrupt());
          return stop;
        },
        "S02", superseded);
    if (superseded)
      return Outcome::Superseded;
    return SendAll(connection, reply.packets);
  }
  if (events && !connection.running)
    events->Take();
  if (payload.rfind("qSupported", 0) == 0)
    connection.errorText = OffersErrorText(payload);
  Reply reply = Call(
      connection, number, payload,
      [&payload](GdbSession &session) { return session.Handle(payload); },
      payload == "?" ? "S05" : nullptr, superseded);
  if (superseded)
    return Outcome::Superseded;
  Outcome outcome = SendAll(connection, reply.packets);
  // The ack for QStartNoAckMode's own reply is the last one.
  if (payload == "QStartNoAckMode" && !reply.packets.empty() &&
      reply.packets.back() == "OK")
    connection.channel.EndAckMode();
  if (outcome != Outcome::Going)
    return outcome;
  if (reply.next == Reply::Next::Detached || reply.next == Reply::Next::Killed)
    return Outcome::Ended;
  if (reply.next != Reply::Next::Running)
    return Outcome::Going;
  connection.running = true;
  if (events && StoppedAfterResume(events->Take())) {
    connection.running = false;
    reporter("karvel-gdbserver: " + label + " stopped");
    return SendAll(connection, {"S05"});
  }
  return Outcome::Going;
}

} // namespace KarvelGdb
