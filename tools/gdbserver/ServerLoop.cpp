#include "ServerLoop.h"

#include "Packet.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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
    if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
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

// Frames and acks on one connected socket.
class ServerLoop::Connection {
public:
  explicit Connection(int fd) : fd(fd), reader(MaxPacketSize) {}
  ~Connection() { ::close(fd); }

  int Fd() const { return fd; }
  bool InPacket() const { return reader.InPacket(); }

  /// False at end of input or on an error.
  bool Read(std::vector<Frame> &frames) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      reader.Feed(buffer, static_cast<std::size_t>(got), frames);
      return true;
    }
  }

  bool SendRaw(const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put =
          ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return false;
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }

  bool Send(const std::string &payload) {
    last = FramePacket(payload);
    return SendRaw(last);
  }

  /// gdb's '-' asks for the last packet again.
  bool Resend() { return last.empty() || SendRaw(last); }

private:
  const int fd;
  FrameReader reader;
  std::string last;
};

ServerLoop::ServerLoop(int listenFd, int stopFd, CpuSource cpuSource,
                       const TargetDescription &description, std::string label,
                       StopEvents *events, Reporter reporter)
    : listenFd(listenFd), stopFd(stopFd), cpuSource(std::move(cpuSource)),
      description(description), label(std::move(label)), events(events),
      reporter(std::move(reporter)) {}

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
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer),
                             &length, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string who =
        Describe(reinterpret_cast<sockaddr *>(&peer), length);
    reporter("karvel-gdbserver: gdb connected from " + who);
    const bool goOn = Serve(fd);
    reporter("karvel-gdbserver: gdb disconnected");
    if (!goOn)
      return;
  }
}

bool ServerLoop::StoppedSinceResume() {
  if (!events)
    return false;
  // Events dispatched before the resume's own run events (the halt of an
  // earlier pause, say) are stale.
  const std::vector<StopEvents::Kind> taken = events->Take();
  bool runSeen = false;
  bool stopped = false;
  for (const StopEvents::Kind kind : taken) {
    if (kind == StopEvents::Kind::Running) {
      runSeen = true;
      stopped = false;
    } else if (runSeen) {
      stopped = true;
    }
  }
  return stopped;
}

bool ServerLoop::StoppedWhileRunning() {
  for (const StopEvents::Kind kind : events->Take())
    if (kind == StopEvents::Kind::Stopped)
      return true;
  return false;
}

bool ServerLoop::Serve(int fd) {
  Connection connection(fd);
  Orvo::Mek::Wexen::TargetAdapter *cpu = cpuSource();
  if (!cpu) {
    reporter("karvel-gdbserver: cannot reach CPU " + label +
             "; closing gdb's connection");
    return true;
  }
  GdbSession session(*cpu, description, label, reporter);
  bool running = false;
  for (;;) {
    pollfd watched[3] = {{fd, POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {events && running ? events->Fd() : -1, POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      return true;
    }
    if (Readable(watched[1]))
      return false;
    if (running && Readable(watched[2]) && StoppedWhileRunning()) {
      running = false;
      reporter("karvel-gdbserver: " + label + " stopped");
      if (!connection.Send(session.StopReply()))
        return true;
    }
    if (!Readable(watched[0]))
      continue;
    std::vector<Frame> frames;
    if (!connection.Read(frames)) {
      if (connection.InPacket())
        reporter("karvel-gdbserver: gdb left in the middle of a packet");
      return true;
    }
    for (const Frame &frame : frames) {
      bool sent = true;
      switch (frame.kind) {
      case FrameKind::Ack:
        break;
      case FrameKind::Nack:
        sent = !session.AckMode() || connection.Resend();
        break;
      case FrameKind::Interrupt:
        if (running) {
          running = false;
          sent = connection.Send(session.Interrupt());
        }
        break;
      case FrameKind::BadChecksum:
        // With acks gdb sends the packet again; without, it wants an answer.
        sent = session.AckMode() ? connection.SendRaw("-")
                                 : connection.Send(ErrorReply(EINVAL));
        break;
      case FrameKind::Overlong:
        sent = (!session.AckMode() || connection.SendRaw("+")) &&
               connection.Send(ErrorReply(EINVAL));
        break;
      case FrameKind::Packet: {
        if (session.AckMode() && !connection.SendRaw("+"))
          return true;
        if (events && !running)
          events->Take();
        const Reply reply = session.Handle(frame.payload);
        for (const std::string &packet : reply.packets)
          sent = sent && connection.Send(packet);
        if (reply.next == Reply::Next::Detached ||
            reply.next == Reply::Next::Killed)
          return true;
        if (reply.next == Reply::Next::Running) {
          running = true;
          if (StoppedSinceResume()) {
            running = false;
            reporter("karvel-gdbserver: " + label + " stopped");
            sent = sent && connection.Send(session.StopReply());
          }
        }
        break;
      }
      }
      if (!sent)
        return true;
    }
  }
}

} // namespace KarvelGdb
