// A peer process of the benchmarks: started with pipes on its standard input
// and output, stopped and reaped on destruction.
#ifndef KARVEL_BENCH_PEERPROCESS_H
#define KARVEL_BENCH_PEERPROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace KarvelBench {

struct PeerOptions {
  /// Its standard error goes to the same pipe as its output (gdbserver
  /// reports there).
  bool mergeStderr = false;
  /// Sent on Stop for a peer that does not exit when its input closes
  /// (karvel-sim waits for SIGTERM); 0 sends nothing.
  int stopSignal = 0;
};

class PeerProcess {
public:
  /// Starts `argv[0]` (a path) in `workingDirectory`.
  PeerProcess(const std::vector<std::string> &argv,
              const std::string &workingDirectory, PeerOptions options = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  /// Next line of output; false at its end or after `seconds`.
  bool ReadLine(std::string &line, int seconds = 30);
  /// Reads lines until one starts with `prefix`; false if none comes.
  bool WaitForLine(const std::string &prefix, std::string &line,
                   int seconds = 30);
  /// Sends one line to the peer's standard input.
  bool WriteLine(const std::string &line);
  /// Closes the peer's input, which asks it to exit, and reaps it; kills it
  /// if it has not gone within a few seconds.
  void Stop();
  pid_t Pid() const { return pid; }

private:
  pid_t pid = -1;
  int toPeer = -1;
  int fromPeer = -1;
  int stopSignal = 0;
  std::string pending;
  // Bytes of `pending` already known to hold no newline: gdb's replies to a
  // 512 KiB read are one 1 MiB line.
  std::size_t scanned = 0;
};

/// Peak and current resident memory of a process, in KiB, from /proc.
struct ResidentMemory {
  long peakKiB = -1;
  long currentKiB = -1;
};
ResidentMemory ReadResidentMemory(pid_t pid);
/// Restarts the peak count of a process at its current resident size.
bool ResetPeakMemory(pid_t pid);

/// Full path of `program` on PATH; empty when it is not installed.
std::string FindOnPath(const std::string &program);

} // namespace KarvelBench

#endif // KARVEL_BENCH_PEERPROCESS_H
