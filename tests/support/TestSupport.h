// SPDX-License-Identifier: MIT
// Helpers shared by the test suites: scratch directories, loopback ports,
// configuration files and child processes that tests start and always stop.
#ifndef KARVEL_TESTS_SUPPORT_H
#define KARVEL_TESTS_SUPPORT_H

#include <chrono>
#include <functional>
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

/// A TCP port on 127.0.0.1 that was free a moment ago, for a server to bind.
/// Never one this process was given before, so two picks in a row differ.
int PickFreePort();

/// A TCP port on 127.0.0.1 that nobody serves while this object lives: it is
/// bound but never listens, so connections to it are refused, and no other
/// test running alongside can start a server there (a port that was merely
/// free could be taken by another test's broker or factory, which would then
/// answer this test's calls).
class ClosedPort {
public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort &) = delete;
  ClosedPort &operator=(const ClosedPort &) = delete;
  int Port() const { return port; }

private:
  int fd = -1;
  int port = 0;
};

/// True when something accepts connections on 127.0.0.1:`port`.
bool IsListening(int port);

/// "tcp -h 127.0.0.1 -p <port>".
std::string LoopbackEndpoint(int port);

/// Writes `text` to `path`, replacing it.
void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
std::vector<std::string> ReadLines(const std::string &path);
bool FileExists(const std::string &path);

/// One line of a trace log: its five mark characters ("M    ", "    E") and,
/// after the time stamp's " | ", its message.
struct TraceLine {
  std::string marks;
  std::string message;
};

/// The trace-log files under `directory`/Logs, in name order; none when the
/// folder does not exist.
std::vector<std::string> TraceLogFiles(const std::string &directory);
/// Every line of those files, as written.
std::vector<std::string> TraceLogText(const std::string &directory);
/// Every line of those files that carries a time stamp, split.
std::vector<TraceLine> ReadTraceLog(const std::string &directory);
/// Splits one written line; false when it carries no time stamp.
bool SplitTraceLine(const std::string &text, TraceLine &line);

/// The text of a "trace_client_config.txt", one setting at a time, every
/// endpoint on 127.0.0.1:
///   ConfigBuilder().Factory(port).BrokerProxy(brokerPort).ServerThreads(4)
class ConfigBuilder {
public:
  /// A debugger's factory: its object adapter's endpoints and the proxy a
  /// trace tool finds it by.
  ConfigBuilder &Factory(int port);
  /// Only the proxy: a trace tool's view of a factory on `port`.
  ConfigBuilder &FactoryProxy(int port);
  /// The broker's proxy and the endpoints of the object adapter a trace
  /// tool's broker listens on.
  ConfigBuilder &Broker(int port);
  /// Only the proxy: a debugger's view of a broker on `port`.
  ConfigBuilder &BrokerProxy(int port);
  /// Exactly `count` server threads, so that that many calls can overlap
  /// (Ice's default pool has one thread).
  ConfigBuilder &ServerThreads(int count);
  /// Any other property.
  ConfigBuilder &Set(const std::string &key, const std::string &value);
  const std::string &Text() const { return text; }
  operator const std::string &() const { return text; }

private:
  std::string text;
};

/// ConfigBuilder().Factory(factoryPort) and, when `brokerPort` > 0,
/// .Broker(brokerPort).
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
  // Bytes of `pending` known to hold no line end: a line may be megabytes.
  std::size_t scanned = 0;
  bool atEnd = false;
};

/// Writes `line` and a line feed, all of it, unless the reader has gone.
void WriteLine(int fd, const std::string &line);

/// What a ChildProcess connects besides its standard output, which the test
/// always reads line by line.
struct ChildOptions {
  /// A pipe on its standard input, written by Send(); otherwise it shares the
  /// test's.
  bool input = false;
  /// A pipe on its standard error, read by ReadErrorLine(); otherwise it
  /// goes to `errorFile` when one is named, or shares the test's.
  bool errorPipe = false;
  std::string errorFile;
  /// Its standard error goes to the standard-output pipe, read in the same
  /// lines (gdbserver reports there).
  bool mergeErrors = false;
  /// Lines() keeps every line read; a peer under a benchmark may write more
  /// than is worth keeping.
  bool keepsLines = true;
  /// Its limit of open files (RLIMIT_NOFILE), when above 0; otherwise the
  /// test's.
  unsigned long openFiles = 0;
};

/// A process this test started. It dies with its test: destruction kills it
/// (SIGKILL) if it still runs and reaps it, and it receives SIGKILL should
/// the test process die first.
class StartedProcess {
public:
  StartedProcess(const StartedProcess &) = delete;
  StartedProcess &operator=(const StartedProcess &) = delete;

  void Signal(int signal);
  /// Sends SIGSTOP and returns once every thread has stopped; false if the
  /// process ended instead. kill() returns sooner: the kernel wakes one
  /// thread to begin the stop, and the others run on until it gets a CPU.
  bool Suspend();
  /// Waits for the process to end; returns its exit status, or 128+signal.
  int Wait();
  /// True while the process has not ended (it is reaped once it has).
  bool Running();
  pid_t Pid() const { return pid; }

protected:
  StartedProcess() = default;
  ~StartedProcess();
  /// Forks; the child dies with the test process and runs `inChild`, which
  /// must not return.
  void Fork(const std::function<void()> &inChild);
  /// Kills the process if it still runs and reaps it.
  void Kill();

private:
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
};

/// A child process with its standard output read line by line. It dies with
/// its test like every StartedProcess.
class ChildProcess : public StartedProcess {
public:
  /// Starts `argv[0]` (a path) in `workingDirectory` with extra environment
  /// assignments "NAME=value".
  ChildProcess(const std::vector<std::string> &argv,
               const std::string &workingDirectory,
               const std::vector<std::string> &environment = {},
               const ChildOptions &options = {});
  ~ChildProcess();

  /// Reads lines until one contains `text`; false at end of output or when
  /// `limit` passes (a safety net against hangs, not a timing assertion).
  bool WaitForLine(const std::string &text,
                   std::chrono::seconds limit = std::chrono::seconds(60));
  /// Every line read so far.
  const std::vector<std::string> &Lines() const { return lines; }
  /// Next line, or false at end of output / after `limit`.
  bool ReadLine(std::string &line,
                std::chrono::seconds limit = std::chrono::seconds(60));

  /// Writes `line` and a line feed to the child's input pipe; nothing once
  /// the child has gone or the input is closed.
  void Send(const std::string &line);
  /// Closes the input pipe: the child reads the end of its input.
  void CloseInput();
  /// Next line of the standard-error pipe, or false at its end / after
  /// `limit`.
  bool ReadErrorLine(std::string &line,
                     std::chrono::seconds limit = std::chrono::seconds(60));
  /// Reads standard-error lines until one contains `text`, like WaitForLine.
  bool WaitForErrorLine(const std::string &text,
                        std::chrono::seconds limit = std::chrono::seconds(60));
  /// Every standard-error line WaitForErrorLine() has read so far.
  const std::vector<std::string> &ErrorLines() const { return errorLines; }

  /// Sends SIGTERM and waits for the exit status (128+signal when a signal
  /// ended it).
  int Stop();
  /// Reads the output to its end, which comes when the process ends, for at
  /// most `limit` (a safety net against a hang); then the exit status like
  /// Wait(), or -1 when the output never ended.
  int WaitForEnd(std::chrono::seconds limit);

private:
  int inFd = -1;
  LineReader output;
  LineReader errors;
  std::vector<std::string> lines;
  std::vector<std::string> errorLines;
  bool keepsLines = true;
};

/// The child's end of the pipes to the test.
class ChildLink {
public:
  ChildLink(int in, int out) : reader(in), out(out) {}
  void Send(const std::string &line) { WriteLine(out, line); }
  /// Blocks until the test sends a line; false once the test has gone.
  bool Receive(std::string &line);

private:
  LineReader reader;
  int out;
};

/// A copy of the test process made by fork(), running `body` and exiting with
/// its result; it talks to the test through a ChildLink. Fork it before the
/// test process itself uses the library, so that the child starts with the
/// library's process state still empty. It dies with its test like every
/// StartedProcess.
class ForkedChild : public StartedProcess {
public:
  using Body = std::function<int(ChildLink &)>;
  explicit ForkedChild(Body body);
  ~ForkedChild();

  void Send(const std::string &line);
  /// Reads lines until one starts with `prefix`, which is stored in `line`.
  bool WaitForLine(const std::string &prefix, std::string *line = nullptr,
                   std::chrono::seconds limit = std::chrono::seconds(60));
  /// Waits for the end like Wait(), but gives up after `limit` (a safety net
  /// against a child that hangs) and returns -1 then.
  int WaitForEnd(std::chrono::seconds limit);

private:
  int toChild = -1;
  LineReader fromChild;
};

/// karvel-sim started with `arguments` in `workingDirectory`, which holds the
/// configuration it publishes with. The one way tests start the simulator.
class SimProcess : public ChildProcess {
public:
  explicit SimProcess(const std::string &workingDirectory,
                      const std::vector<std::string> &arguments = {},
                      const std::vector<std::string> &environment = {});
  /// True once it has published every CPU ("karvel-sim: ready").
  bool Ready();
};

/// karvel-events (or the one at `program`) started with `arguments` in
/// `workingDirectory`. Its status lines come on standard error, read by
/// WaitForErrorLine(); standard output holds only the events.
class EventsProcess : public ChildProcess {
public:
  explicit EventsProcess(const std::string &workingDirectory,
                         const std::vector<std::string> &arguments = {},
                         const std::vector<std::string> &environment = {},
                         const std::string &program = "");
  /// True once it listens ("karvel-events: listening on").
  bool Ready();
};

/// "--cpu <description>" for each description, in order.
std::vector<std::string>
SimCpuArguments(const std::vector<std::string> &descriptions);

/// Threads of this process. The first call starts and joins one thread, so
/// that a runtime which adds a helper thread at the first thread creation
/// (ThreadSanitizer does) has done so before any count is compared.
int ThreadCount();

/// True once the thread count is at most `limit`. Threads that were just
/// joined may still be listed for a moment, so this waits for the count to
/// settle (a safety net of several seconds, not a timing assertion).
bool ThreadsSettleAtMost(int limit);

/// The text of a sample under config/ (from the KARVEL_SOURCE_DIR
/// definition), with each `from` replaced by its `to` in turn; throws when
/// the sample lacks one, which would send a test elsewhere.
std::string
SampleConfig(const std::string &relativePath,
             const std::vector<std::pair<std::string, std::string>> &edits);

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
