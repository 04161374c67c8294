// SPDX-License-Identifier: MIT
// A loopback relay between two Ice peers that passes every byte on unchanged
// and reads each direction as Ice protocol messages, keeping the versions
// their headers and bodies carry. It sees what left a process, whatever that
// process's own trace says.
#ifndef KARVEL_TESTS_PEERS_WIRETAP_H
#define KARVEL_TESTS_PEERS_WIRETAP_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KarvelPeer {

/// One message as it crossed the relay.
struct WireMessage {
  bool fromDialer = false; // sent by the peer that opened the connection
  int type = -1;           // 0 request, 2 reply, 3 validate, 4 close, ...
  std::string header;      // "IceP 1.0 1.0": magic, protocol, encoding
  std::string body;        // encoding of the body's encapsulation, or ""
  std::string operation;   // requests only
  std::string error;       // what could not be read, if anything
};

class WireTap {
public:
  /// Listens on a free loopback port and relays to `targetPort`.
  explicit WireTap(int targetPort);
  ~WireTap();
  WireTap(const WireTap &) = delete;
  WireTap &operator=(const WireTap &) = delete;

  int Port() const { return port; }
  /// Every complete message so far, in the order each direction carried them.
  std::vector<WireMessage> Messages();

private:
  struct Link {
    int fds[2];             // [0] the dialer's side, [1] the target's side
    std::string pending[2]; // bytes read from each side, not yet a message
  };

  void Run();
  void Accept();
  /// False once either side has closed.
  bool Pump(Link &link, int side);
  void Split(std::string &pending, bool fromDialer);

  const int targetPort;
  int port = 0;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  std::vector<Link> links;
  std::mutex mutex;
  std::vector<WireMessage> messages;
  std::thread thread;
};

} // namespace KarvelPeer

#endif // KARVEL_TESTS_PEERS_WIRETAP_H
