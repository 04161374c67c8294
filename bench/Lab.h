// SPDX-License-Identifier: MIT
// A lab on loopback for the deployment figures: debuggers, trace tools and
// Ice's own services (an IceGrid registry, IceStorm in an icebox, IceSSL
// with certificates made here), each a process of its own in a directory
// of its own holding a sample trace_client_config.txt with the lab's ports.
#ifndef KARVEL_BENCH_LAB_H
#define KARVEL_BENCH_LAB_H

#include "BenchPeers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace KarvelBench {

using Edits = std::vector<std::pair<std::string, std::string>>;

struct LabPrograms {
  std::string labPeer, benchPeer, events;
  std::string icegridRegistry, icebox, openssl;
};
const LabPrograms &Programs();

/// A directory under `scratch`, made afresh, with `config` as its
/// trace_client_config.txt (none when empty).
std::string LabDirectory(const std::string &scratch, const std::string &name,
                         const std::string &config = "");

/// A throw-away CA and the debugger's and the trace tool's certificates
/// under the names the TLS samples use, in `directory`/certs.
void MakeCertificates(const std::string &directory);

/// A debugger publishing `cpus` fake CPUs through the library, as its
/// directory's configuration says; started and published.
std::unique_ptr<Peer> StartDebugger(const std::string &directory, int cpus);
/// icegridregistry from the sample, its client endpoint on `port`.
std::unique_ptr<Peer> StartRegistry(const std::string &directory, int port);
/// IceStorm in an icebox from the sample, the topic manager on
/// `managerPort` and the publisher endpoint on `publishPort`.
std::unique_ptr<Peer> StartIceStorm(const std::string &directory,
                                    int managerPort, int publishPort);
/// karvel-events with `arguments` in `directory`, once it says `ready`. Its
/// events go to the file `output`, as a lab's tool writing them to a file
/// takes them, and its status lines (standard error) come on the pipe.
std::unique_ptr<Peer> StartEvents(const std::string &directory,
                                  const std::vector<std::string> &arguments,
                                  const std::string &ready,
                                  const std::string &output);

/// Watches a karvel-events process: its status lines on a thread of its own,
/// so that they never fill the pipe, and the events in its output file.
class EventCounter {
public:
  EventCounter(Peer &peer, std::string output);
  ~EventCounter();
  /// The events in the output file so far (its lines).
  long long Events();
  /// It said that IceStorm dropped its subscription.
  bool Dropped() const { return dropped; }
  /// Its standard error ended (it exited).
  bool Ended() const { return ended; }

private:
  Peer &peer;
  const std::string output;
  long long events = 0;
  std::uintmax_t counted = 0;
  std::atomic<bool> dropped{false}, ended{false}, stop{false};
  std::thread reader;
};

/// Threads of a process, from /proc; -1 when it is gone.
int ThreadsOf(pid_t pid);

} // namespace KarvelBench

#endif // KARVEL_BENCH_LAB_H
