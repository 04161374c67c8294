// SPDX-License-Identifier: MIT
#include "WireTap.h"

#include "Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace KarvelPeer {

namespace {

// Relays loopback connections on a background thread and records the Ice messages that cross them.
// Run polls a wake pipe, the listening socket and both ends of each link; Accept pairs a new
// dialer with its own connection to the target. Pump forwards a chunk first and then hands it to
// Split, which cuts whole messages from that direction's pending bytes for ReadMessage to decode.
// Only the messages list is shared while the thread runs, under the mutex; the links belong to the
// thread until the destructor has joined it.
constexpr std::size_t headerSize = 14;

// Reads the Ice 1.0 encoding of a message body: little-endian integers,
// sizes of one byte or 255 and four bytes, strings as a size and bytes.
class BodyReader {
public:
  BodyReader(const std::string &bytes, std::size_t position)
      : bytes(bytes), position(position) {}

  bool Byte(std::uint8_t &value) {
    if (position + 1 > bytes.size())
      return false;
    value = static_cast<std::uint8_t>(bytes[position++]);
    return true;
  }
  bool Int(std::int32_t &value) {
    if (position + 4 > bytes.size())
      return false;
    std::uint32_t raw = 0;
    // Starts at the highest byte because the lowest comes first: 01 02 00 00 gives 2, then 2 * 256
    // + 1 = 513.
    for (int i = 3; i >= 0; --i)
      raw = (raw << 8) | static_cast<std::uint8_t>(bytes[position + i]);
    position += 4;
    value = static_cast<std::int32_t>(raw);
    return true;
  }
  bool Size(std::int32_t &value) {
    std::uint8_t first = 0;
    if (!Byte(first))
      return false;
    // A first byte of 200 is the size itself; 255 followed by 2C 01 00 00 means 300.
    if (first < 255) {
      value = first;
      return true;
    }
    // A negative size must fail here: cast to size_t in String, -1 would wrap the sum and pass the
    // bounds check.
    return Int(value) && value >= 0;
  }
  bool String(std::string &value) {
    std::int32_t size = 0;
    if (!Size(size) || position + static_cast<std::size_t>(size) > bytes.size())
      return false;
    value = bytes.substr(position, static_cast<std::size_t>(size));
    position += static_cast<std::size_t>(size);
    return true;
  }
  bool Skip(int strings) {
    std::string ignored;
    for (int i = 0; i < strings; ++i)
      if (!String(ignored))
        return false;
    return true;
  }
  // The encapsulation header: its size, then the encoding's major and minor.
  bool Encapsulation(std::string &encoding) {
    std::int32_t size = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    if (!Int(size) || !Byte(major) || !Byte(minor))
      return false;
    encoding = std::to_string(major) + "." + std::to_string(minor);
    return true;
  }

private:
  // Held by reference, so the message bytes must outlive the reader.
  const std::string &bytes;
  std::size_t position;
};

// Request: id, identity (name, category), facet path, operation, mode,
// context, then the parameters' encapsulation.
void ReadRequest(BodyReader &body, WireMessage &message) {
  std::int32_t requestId = 0;
  std::int32_t count = 0;
  std::uint8_t mode = 0;
  // Each read starts where the last one ended, so the order is the wire order and the first
  // failure stops the chain. The count is used twice: for facet path strings, then for context
  // entries of two strings each.
  if (!body.Int(requestId) || !body.Skip(2) || !body.Size(count) ||
      !body.Skip(count) || !body.String(message.operation) ||
      !body.Byte(mode) || !body.Size(count) || !body.Skip(2 * count) ||
      !body.Encapsulation(message.body))
    message.error = "truncated request";
}

// Reply: id, status, and for a result (0) or user exception (1) the
// encapsulation that holds it.
void ReadReply(BodyReader &body, WireMessage &message) {
  std::int32_t requestId = 0;
  std::uint8_t status = 0;
  if (!body.Int(requestId) || !body.Byte(status)) {
    message.error = "truncated reply";
    return;
  }
  // Higher statuses carry no encapsulation to read here, so the body stays empty without an error.
  if (status <= 1 && !body.Encapsulation(message.body))
    message.error = "truncated reply";
}

// Needs at least headerSize bytes, which Split ensures.
WireMessage ReadMessage(const std::string &bytes, bool fromDialer) {
  WireMessage message;
  message.fromDialer = fromDialer;
  // Bytes 0-3 are the magic, 4-5 the protocol, 6-7 the encoding, 8 the type, 9 the compression and
  // 10-13 the size.
  message.header = bytes.substr(0, 4) + " " +
                   std::to_string(static_cast<std::uint8_t>(bytes[4])) + "." +
                   std::to_string(static_cast<std::uint8_t>(bytes[5])) + " " +
                   std::to_string(static_cast<std::uint8_t>(bytes[6])) + "." +
                   std::to_string(static_cast<std::uint8_t>(bytes[7]));
  message.type = static_cast<std::uint8_t>(bytes[8]);
  // A compressed body cannot be read here, and the peers never compress.
  if (bytes[9] == 2) {
    message.error = "compressed";
    return message;
  }
  BodyReader body(bytes, headerSize);
  if (message.type == 0)
    ReadRequest(body, message);
  else if (message.type == 2)
    ReadReply(body, message);
  return message;
}

} // namespace

WireTap::WireTap(int targetPort) : targetPort(targetPort) {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = KarvelTest::LoopbackAddress(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system pick a free port, which getsockname then writes back into
  // address.
  if (listenFd < 0 ||
      ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      ::listen(listenFd, 16) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address),
                    &length) != 0 ||
      ::pipe2(wakeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("wire tap cannot listen");
  port = ntohs(address.sin_port);
  // Started last, since Run uses the sockets and the pipe at once.
  thread = std::thread([this] { Run(); });
}

WireTap::~WireTap() {
  const char stop = 's';
  while (::write(wakeFds[1], &stop, 1) < 0 && errno == EINTR) {
  }
  // Joining before closing keeps the thread from polling a descriptor that is already closed.
  thread.join();
  for (Link &link : links)
    for (int fd : link.fds)
      if (fd >= 0)
        ::close(fd);
  for (int fd : {listenFd, wakeFds[0], wakeFds[1]})
    ::close(fd);
}

std::vector<WireMessage> WireTap::Messages() {
  std::lock_guard<std::mutex> guard(mutex);
  return messages;
}

void WireTap::Run() {
  for (;;) {
    std::vector<pollfd> fds = {{wakeFds[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
    // Closed links stay in the list with both descriptors at -1, which poll ignores. That keeps
    // the slots regular: link 1, side 0 is at 2 + 2 * 1 + 0 = 4.
    for (const Link &link : links)
      for (int fd : link.fds)
        fds.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[0].revents)
      return;
    // A link accepted now was not polled in this round.
    const std::size_t polled = links.size();
    if (fds[1].revents)
      Accept();
    for (std::size_t i = 0; i < polled; ++i)
      for (int side = 0; side < 2; ++side) {
        const pollfd &entry = fds[2 + 2 * i + static_cast<std::size_t>(side)];
        // The descriptor is checked again because side 0 may just have closed both. Hang-ups and
        // errors also go to Pump, where recv reports them.
        if (links[i].fds[side] >= 0 && entry.revents && !Pump(links[i], side))
          for (int &fd : links[i].fds) {
            ::close(fd);
            fd = -1;
          }
      }
  }
}

void WireTap::Accept() {
  const int dialer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (dialer < 0)
    return;
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = KarvelTest::LoopbackAddress(targetPort);
  if (target < 0 ||
      ::connect(target, reinterpret_cast<const sockaddr *>(&address),
                sizeof address) != 0) {
    // The dialer sees the same refusal it would have seen without the tap.
    ::close(dialer);
    if (target >= 0)
      ::close(target);
    return;
  }
  // The dialer must come first: Pump takes side 0 as the dialer's when it labels messages.
  links.push_back({{dialer, target}, {}});
}

bool WireTap::Pump(Link &link, int side) {
  char buffer[65536];
  const ssize_t got = ::recv(link.fds[side], buffer, sizeof buffer, 0);
  if (got < 0 && errno == EINTR)
    return true;
  if (got <= 0)
    return false;
  // Forwarding does not depend on decoding, so unreadable bytes still reach the other side.
  if (!KarvelTest::WriteAll(link.fds[1 - side], buffer,
                            static_cast<std::size_t>(got)))
    return false;
  link.pending[side].append(buffer, static_cast<std::size_t>(got));
  Split(link.pending[side], side == 0);
  return true;
}

void WireTap::Split(std::string &pending, bool fromDialer) {
  // One chunk may hold several messages or part of one. With 20 bytes pending and a size of 14,
  // one message is recorded and 6 bytes wait for more.
  while (pending.size() >= headerSize) {
    std::uint32_t size = 0;
    for (int i = 13; i >= 10; --i)
      size = (size << 8) | static_cast<std::uint8_t>(pending[i]);
    // The size counts the header too. A size of 0 would erase nothing and loop forever, and the
    // next message's start is unknown, so the pending bytes are dropped.
    if (size < headerSize) {
      WireMessage broken;
      broken.fromDialer = fromDialer;
      broken.error = "bad message size";
      std::lock_guard<std::mutex> guard(mutex);
      messages.push_back(broken);
      pending.clear();
      return;
    }
    if (pending.size() < size)
      return;
    WireMessage message = ReadMessage(pending.substr(0, size), fromDialer);
    pending.erase(0, size);
    // Taken after decoding, so Messages waits only for the append.
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back(std::move(message));
  }
}

} // namespace KarvelPeer
