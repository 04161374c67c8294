// Helpers shared by the test suites: scratch directories, loopback ports,
// configuration files and child processes that tests start and always stop.
#ifndef KARVEL_TESTS_SUPPORT_H
#define KARVEL_TESTS_SUPPORT_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace KarvelTest {

/// The word range a MemoryWrite proxy takes, over words that live until the
/// end of the calling expression.
inline std::pair<const int *, const int *>
Words(const std::vector<int> &words) {
  return {words.data(), words.data() + words.size()};
}

/// A fresh directory under /tmp, removed with its contents on destruction.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &Path() const { return path; }
  /// Makes this directory the current one (the library reads its
  /// configuration and writes its log relative to it).
  void Enter() const;
  std::string File(const std::string &name) const { return path + "/" + name; }

private:
  std::string path;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
int PickFreePort();

/// "tcp -h 127.0.0.1 -p <port>".
std::string LoopbackEndpoint(int port);

/// Writes `text` to `path`, replacing it.
void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
std::vector<std::string> ReadLines(const std::string &path);
bool FileExists(const std::string &path);

/// Configuration text for a factory on `factoryPort` and, when
/// `brokerPort` > 0, a broker there.
std::string LoopbackConfig(int factoryPort, int brokerPort = 0);

/// Reads whole lines from a file descriptor it does not own.
class LineReader {
public:
  explicit LineReader(int fd = -1) : fd(fd) {}
  /// Next line; false at end of input or when `limit` passes (a safety net
  /// against hangs, not a timing assertion).
  bool ReadLine(std::string &line, std::chrono::milliseconds limit);
  /// Text after the last line end, once the input has ended; false if none.
  bool TakeUnterminated(std::string &line);
  int Fd() const { return fd; }
  /// True once the other side has closed its end.
  bool AtEnd() const { return atEnd; }

private:
  int fd;
  std::string pending;
  bool atEnd = false;
};

/// Writes `line` and a line feed, all of it, unless the reader has gone.
void WriteLine(int fd, const std::string &line);

/// A child process with its standard output read line by line. Destruction
/// kills it (SIGKILL) if it still runs and reaps it.
class ChildProcess {
public:
  /// Starts `argv[0]` (a path) in `workingDirectory` with extra environment
  /// assignments "NAME=value".
  ChildProcess(const std::vector<std::string> &argv,
               const std::string &workingDirectory,
               const std::vector<std::string> &environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  /// Reads lines until one contains `text`; false at end of output or when
  /// `limit` passes (a safety net against hangs, not a timing assertion).
  bool WaitForLine(const std::string &text,
                   std::chrono::seconds limit = std::chrono::seconds(60));
  /// Every line read so far.
  const std::vector<std::string> &Lines() const { return lines; }
  /// Next line, or false at end of output / after `limit`.
  bool ReadLine(std::string &line,
                std::chrono::seconds limit = std::chrono::seconds(60));

  void Signal(int signal);
  /// Sends SIGSTOP and returns once every thread has stopped; false if the
  /// process ended instead. kill() returns sooner: the kernel wakes one
  /// thread to begin the stop, and the others run on until it gets a CPU.
  bool Suspend();
  /// Sends SIGTERM and waits for the exit status (-1 when killed by a signal
  /// other than the one sent... see implementation).
  int Stop();
  /// Waits for the process to end; returns its exit status, or 128+signal.
  int Wait();
  pid_t Pid() const { return pid; }

private:
  pid_t pid = -1;
  int outFd = -1;
  LineReader output;
  bool reaped = false;
  int status = 0;
  std::vector<std::string> lines;
};

/// Threads of this process. The first call starts and joins one thread, so
/// that a runtime which adds a helper thread at the first thread creation
/// (ThreadSanitizer does) has done so before any count is compared.
int ThreadCount();

/// True once the thread count is at most `limit`. Threads that were just
/// joined may still be listed for a moment, so this waits for the count to
/// settle (a safety net of several seconds, not a timing assertion).
bool ThreadsSettleAtMost(int limit);

/// Path of a built program, from the KARVEL_TOOLS_DIR definition.
std::string ToolPath(const std::string &name);

/// What a program that ran to its end left behind.
struct ProgramResult {
  int status = -1; // exit status, or 128+signal
  std::string out; // everything written to standard output
  std::string err; // everything written to standard error
};

/// Runs `argv[0]` (a path) in `workingDirectory` with extra environment
/// assignments "NAME=value", and waits for it to end.
ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::string &workingDirectory,
                         const std::vector<std::string> &environment = {});

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_H
