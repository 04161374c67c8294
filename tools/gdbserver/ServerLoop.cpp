// SPDX-License-Identifier: MIT
#include "gdbserver/ServerLoop.h"

#include "gdbserver/Packet.h"
#include "gdbserver/PacketChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Answers the first packet of a gdb that came while another is served with
// the reason, then closes: gdb shows "Remote failure reply" and the text.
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
  /// Made at the first request that reaches the CPU, dropped when the
  /// adapter it was made with is gone.
  std::shared_ptr<GdbSession> session;
};

ServerLoop::ServerLoop(int listenFd, int stopFd, KarvelTool::CpuHandle &link,
                       const TargetDescription &description, StopEvents *events,
                       Reporter reporter, int callTimeoutMs)
    : listenFd(listenFd), stopFd(stopFd), link(link), description(description),
      label(link.Label()), events(events), reporter(std::move(reporter)),
      callTimeoutMs(callTimeoutMs) {}

ServerLoop::~ServerLoop() = default;

bool ServerLoop::Hung() { return runner.Hung(); }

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
  for (;;) {
    pollfd watched[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (Readable(watched[1]))
      return;
    if (!Readable(watched[0]))
      continue;
    int fd = -1;
    const std::string who = Accept(fd);
    if (fd < 0)
      continue;
    reporter("karvel-gdbserver: gdb connected from " + who + " for " + label);
    const bool goOn = Serve(fd, who);
    reporter("karvel-gdbserver: gdb disconnected from " + label);
    if (!goOn)
      return;
  }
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

Reply ServerLoop::Call(Connection &connection,
                       std::function<Reply(GdbSession &)> request,
                       bool &stopped, const char *stopReply) {
  Reply reply = Run(connection, std::move(request), stopped);
  // gdb takes nothing but a stop reply where it waits for one (to '?' it
  // would spin on an error): it is told the CPU is stopped, and its next
  // request gets the error that says why.
  if (stopReply && !reply.packets.empty() && IsError(reply.packets.back()))
    reply.packets.back() = stopReply;
  return reply;
}

Reply ServerLoop::Run(Connection &connection,
                      std::function<Reply(GdbSession &)> request,
                      bool &stopped) {
  stopped = false;
  auto result = std::make_shared<Reply>();
  // What the job touches is the connection's (held by the shared session)
  // and the link's, which live as long as the bridge; a job left hanging
  // writes only its own result.
  auto session =
      std::make_shared<std::shared_ptr<GdbSession>>(connection.session);
  KarvelTool::CpuHandle *cpuLink = &link;
  const TargetDescription *described = &description;
  const std::string name = label;
  const Reporter report = reporter;
  auto job = [=] {
    KarvelTool::Diagnosis why;
    Orvo::Mek::Wexen::TargetAdapter *cpu = cpuLink->Get(why);
    if (!cpu) {
      session->reset();
      *result = Failure(why.message);
      return;
    }
    // A session is made for each adapter: the one it had may be gone.
    if (!*session)
      *session = std::make_shared<GdbSession>(*cpu, *described, name, report);
    *result = request(**session);
    const bool failed =
        std::any_of(result->packets.begin(), result->packets.end(), IsError);
    if (!failed)
      return;
    why = cpuLink->Lost();
    if (!why)
      return;
    session->reset();
    report("karvel-gdbserver: " + why.message);
    *result = Failure(why.message);
  };
  switch (runner.Run(job, callTimeoutMs, stopFd)) {
  case CallRunner::Outcome::Done:
    connection.session = *session;
    return *result;
  case CallRunner::Outcome::Stopped:
    stopped = true;
    return Reply();
  case CallRunner::Outcome::TimedOut: {
    const std::string why = label + " did not answer within " +
                            std::to_string(callTimeoutMs) +
                            " ms; gdb gets errors until it does";
    reporter("karvel-gdbserver: " + why);
    return Failure(why);
  }
  case CallRunner::Outcome::Busy:
    break;
  }
  return Failure(label + " still has not answered an earlier request");
}

Reply ServerLoop::Failure(const std::string &why) {
  // gdb shows the text of an "E." reply where it reports the failure (to
  // g, p and monitor commands, say); 'O' output is taken only by monitor
  // commands and stop replies, so the reason goes in the error itself.
  Reply reply;
  reply.packets.push_back("E." + why);
  return reply;
}

bool ServerLoop::Serve(int fd, const std::string &who) {
  PacketChannel channel(fd, MaxPacketSize);
  Connection connection;
  bool running = false;
  for (;;) {
    pollfd watched[4] = {{fd, POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {events && running ? events->Fd() : -1, POLLIN, 0},
                         {listenFd, POLLIN, 0}};
    if (::poll(watched, 4, -1) < 0) {
      if (errno == EINTR)
        continue;
      return true;
    }
    if (Readable(watched[1]))
      return false;
    if (Readable(watched[3]))
      RefuseNewcomer(who);
    if (running && Readable(watched[2]) && AnyStop(events->Take())) {
      running = false;
      reporter("karvel-gdbserver: " + label + " stopped");
      if (!channel.Send("S05"))
        return true;
    }
    if (!Readable(watched[0]))
      continue;
    std::vector<PacketChannel::Incoming> incoming;
    if (!channel.Receive(incoming)) {
      if (channel.InPacket())
        reporter("karvel-gdbserver: gdb left in the middle of a packet");
      return true;
    }
    for (const PacketChannel::Incoming &in : incoming) {
      bool stopped = false;
      bool sent = true;
      if (in.kind == PacketChannel::Incoming::Kind::Interrupt) {
        if (!running)
          continue;
        running = false;
        const Reply reply = Call(
            connection,
            [](GdbSession &session) {
              Reply stop;
              stop.packets.push_back(session.Interrupt());
              return stop;
            },
            stopped, "S02");
        if (stopped)
          return false;
        for (const std::string &packet : reply.packets)
          sent = sent && channel.Send(packet);
        if (!sent)
          return true;
        continue;
      }
      if (events && !running)
        events->Take();
      const std::string payload = in.payload;
      Reply reply = Call(
          connection,
          [payload](GdbSession &session) { return session.Handle(payload); },
          stopped, payload == "?" ? "S05" : nullptr);
      if (stopped)
        return false;
      // A monitor command shows console output: the reason goes there too.
      if (payload.rfind("qRcmd,", 0) == 0 && reply.packets.size() == 1 &&
          reply.packets[0].rfind("E.", 0) == 0)
        reply.packets.insert(reply.packets.begin(),
                             "O" + ToHex(reply.packets[0].substr(2) + "\n"));
      for (const std::string &packet : reply.packets)
        sent = sent && channel.Send(packet);
      // The ack for QStartNoAckMode's own reply is the last one.
      if (payload == "QStartNoAckMode" && !reply.packets.empty() &&
          reply.packets.back() == "OK")
        channel.EndAckMode();
      if (reply.next == Reply::Next::Detached ||
          reply.next == Reply::Next::Killed)
        return true;
      if (reply.next == Reply::Next::Running) {
        running = true;
        if (events && StoppedAfterResume(events->Take())) {
          running = false;
          reporter("karvel-gdbserver: " + label + " stopped");
          sent = sent && channel.Send("S05");
        }
      }
      if (!sent)
        return true;
    }
  }
}

} // namespace KarvelGdb
