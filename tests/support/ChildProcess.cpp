// SPDX-License-Identifier: MIT
// Every process a test starts, forked here: programs run with exec
// (ChildProcess, RunProgram) and copies of the test process (ForkedChild).
#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KarvelTest {
namespace {

// Forks children, wires their standard streams to pipes and collects how they end. Each launch
// goes through ForkProcess; the StartedProcess methods then work on the pid and store its status
// once, so nothing signals or waits for a pid already reaped. ChildProcess and ForkedChild add
// line-wise talk over pipes, while RunProgram gathers whole outputs and waits for the end. After
// each fork the parent must close the child's pipe ends, because a reader sees end of file only
// once the last write end is closed.
struct Pipe {
  int read = -1;
  int write = -1;
};

// Close-on-exec, so that no other child inherits either end; dup2 onto a
// standard stream clears the flag for the one copy the child keeps.
Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// Resets the descriptor to -1, so a second call does nothing: CloseInput() followed by the
// destructor must not close a number that may by then belong to another file.
void Close(int &fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Forks. The child receives SIGKILL when the test process dies, so that a
// test killed by its runner's time-out leaves nothing behind, and then runs
// `inChild`, which must not return.
pid_t ForkProcess(const std::function<void()> &inChild) {
  // Text still buffered in stdio would be copied into the child and could appear twice, since
  // ForkedChild leaves through exit(), which flushes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    inChild();
    ::_exit(127);
  }
  return pid;
}

// In the child: the working directory, the environment, then the program.
[[noreturn]] void Exec(const std::vector<std::string> &argv,
                       const std::string &workingDirectory,
                       const std::vector<std::string> &environment) {
  if (::chdir(workingDirectory.c_str()) != 0)
    ::_exit(126);
  // putenv keeps the pointer it is given, so each assignment needs a copy that stays allocated
  // until the exec.
  for (const std::string &assignment : environment)
    ::putenv(::strdup(assignment.c_str()));
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  // execv needs a null pointer after the last argument. It does not search PATH, so argv[0] must
  // be a usable path and argv must not be empty.
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// An exit code is kept as it is and death by a signal becomes 128 plus its number, as shells
// report it: exit 3 gives 3, SIGKILL (9) gives 137.
int DecodeStatus(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int Reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return DecodeStatus(raw);
}

// True, with the status, once `pid` has ended.
bool ReapIfEnded(pid_t pid, int &status) {
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) == 0)
    return false;
  status = DecodeStatus(raw);
  return true;
}

} // namespace

StartedProcess::~StartedProcess() { Kill(); }

void StartedProcess::Fork(const std::function<void()> &inChild) {
  pid = ForkProcess(inChild);
}

void StartedProcess::Kill() {
  // A reaped pid may be reused by the system, so signalling it could hit an unrelated process. The
  // Wait() afterwards collects the killed child, which would otherwise stay a zombie.
  if (!reaped && pid > 0) {
    ::kill(pid, SIGKILL);
    Wait();
  }
}

void StartedProcess::Signal(int signal) {
  if (!reaped && pid > 0)
    ::kill(pid, signal);
}

bool StartedProcess::Suspend() {
  if (reaped || pid <= 0 || ::kill(pid, SIGSTOP) != 0)
    return false;
  // The stop is reported once the whole group has stopped. WNOWAIT leaves an
  // exit for Wait() to reap.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WSTOPPED | WEXITED | WNOWAIT) != 0)
    if (errno != EINTR)
      return false;
  // False when the child ended before the stop took effect; its exit status is then still there to
  // collect.
  return info.si_code == CLD_STOPPED;
}

int StartedProcess::Wait() {
  if (reaped)
    return status;
  status = Reap(pid);
  reaped = true;
  return status;
}

bool StartedProcess::Running() {
  if (reaped)
    return false;
  // A child found to have ended is reaped here and its status stored, so a later Wait() returns
  // that status without blocking.
  reaped = ReapIfEnded(pid, status);
  return !reaped;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::string &workingDirectory,
                           const std::vector<std::string> &environment,
                           const ChildOptions &options)
    : keepsLines(options.keepsLines) {
  Pipe out = MakePipe();
  // A pipe that was not asked for keeps -1 at both ends; the child's setup, Close() and the
  // destructor all skip negative descriptors.
  Pipe in = options.input ? MakePipe() : Pipe{};
  Pipe err = options.errorPipe ? MakePipe() : Pipe{};
  Fork([&] {
    if (in.read >= 0)
      ::dup2(in.read, STDIN_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    // The first choice that applies wins: errorPipe, then mergeErrors, then errorFile. With none
    // of them the child writes to the test's own standard error. Merging copies out.write, the
    // same pipe end as standard output, so both streams arrive in one sequence.
    if (err.write >= 0) {
      ::dup2(err.write, STDERR_FILENO);
    } else if (options.mergeErrors) {
      ::dup2(out.write, STDERR_FILENO);
    } else if (!options.errorFile.empty()) {
      const int fd = ::open(options.errorFile.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0)
        ::dup2(fd, STDERR_FILENO);
    }
    // The limit survives the exec and so binds the program. It comes after the error file is
    // opened, because a low limit could make that open fail.
    if (options.openFiles > 0) {
      const struct rlimit files = {options.openFiles, options.openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        ::_exit(126);
    }
    Exec(argv, workingDirectory, environment);
  });
  // If the parent kept this write end, output would never reach its end after the child exits, and
  // WaitForEnd() would run into its limit and return -1.
  Close(out.write);
  Close(in.read);
  Close(err.write);
  output = LineReader(out.read);
  errors = LineReader(err.read);
  inFd = in.write;
  // A line sent to a child that has gone must not end the test.
  if (inFd >= 0)
    std::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // Killed before its pipes close, so that it never reads their end.
  Kill();
  Close(inFd);
  if (output.Fd() >= 0)
    ::close(output.Fd());
  if (errors.Fd() >= 0)
    ::close(errors.Fd());
}

bool ChildProcess::ReadLine(std::string &line, std::chrono::seconds limit) {
  if (!output.ReadLine(line, limit) && !output.TakeUnterminated(line))
    return false;
  if (keepsLines)
    lines.push_back(line);
  return true;
}

bool ChildProcess::WaitForLine(const std::string &text,
                               std::chrono::seconds limit) {
  // Lines read earlier are searched first, so waits may come in another order than the output.
  // Without keepsLines nothing is stored, and a line that an earlier wait read past cannot be
  // found again.
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos)
      return true;
  std::string line;
  // The limit applies to each line anew, so a child that keeps printing can hold this loop longer
  // than one limit.
  while (ReadLine(line, limit))
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

void ChildProcess::Send(const std::string &line) {
  if (inFd >= 0)
    WriteLine(inFd, line);
}

void ChildProcess::CloseInput() { Close(inFd); }

bool ChildProcess::ReadErrorLine(std::string &line,
                                 std::chrono::seconds limit) {
  return errors.ReadLine(line, limit) || errors.TakeUnterminated(line);
}

bool ChildProcess::WaitForErrorLine(const std::string &text,
                                    std::chrono::seconds limit) {
  for (const std::string &line : errorLines)
    if (line.find(text) != std::string::npos)
      return true;
  std::string line;
  while (ReadErrorLine(line, limit)) {
    // Stored whatever keepsLines says, but only here: a line taken by a direct ReadErrorLine()
    // call is not found by a later wait.
    errorLines.push_back(line);
    if (line.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Waits without a limit. A child that SIGTERM kills gives 143 (128 + 15); one that handles the
// signal gives its own exit code.
int ChildProcess::Stop() {
  Signal(SIGTERM);
  return Wait();
}

int ChildProcess::WaitForEnd(std::chrono::seconds limit) {
  std::string line;
  // Output is read to its end before the wait, since a child blocked on a full pipe would never
  // exit. If reading stops before the end, the result is -1 and the child is not reaped.
  while (ReadLine(line, limit)) {
  }
  return output.AtEnd() ? Wait() : -1;
}

bool ChildLink::Receive(std::string &line) {
  // The test either sends or goes away; a day is "never" here.
  return reader.ReadLine(line, std::chrono::hours(24));
}

ForkedChild::ForkedChild(Body body) {
  Pipe down = MakePipe();
  Pipe up = MakePipe();
  Fork([&] {
    ::close(down.write);
    ::close(up.read);
    std::signal(SIGPIPE, SIG_IGN);
    // Stays the exit code when body throws, so a test can tell that from a code body returned,
    // provided body does not use 120 itself.
    int code = 120;
    try {
      ChildLink link(down.read, up.write);
      code = body(link);
    } catch (const std::exception &ex) {
      std::fprintf(stderr, "forked child failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "forked child failed\n");
    }
    // exit(), not _exit(): the library's static state is torn down, so the
    // sanitizers' exit-time checks cover the child too.
    std::exit(code);
  });
  // The parent drops the two ends the child uses, just as the child dropped the parent's.
  // Otherwise the child's exit would not end the reading in WaitForEnd().
  Close(down.read);
  Close(up.write);
  toChild = down.write;
  fromChild = LineReader(up.read);
}

ForkedChild::~ForkedChild() {
  Kill();
  Close(toChild);
  if (fromChild.Fd() >= 0)
    ::close(fromChild.Fd());
}

void ForkedChild::Send(const std::string &line) {
  std::signal(SIGPIPE, SIG_IGN);
  WriteLine(toChild, line);
}

bool ForkedChild::WaitForLine(const std::string &prefix, std::string *line,
                              std::chrono::seconds limit) {
  std::string read;
  // Lines that do not start with the prefix are dropped, not stored as in ChildProcess, so waits
  // must follow the order in which the child writes.
  while (fromChild.ReadLine(read, limit)) {
    if (read.compare(0, prefix.size(), prefix) == 0) {
      if (line)
        *line = read;
      return true;
    }
  }
  return false;
}

int ForkedChild::WaitForEnd(std::chrono::seconds limit) {
  // The pipe closes when the child's process ends.
  std::string ignored;
  while (fromChild.ReadLine(ignored, limit)) {
  }
  return fromChild.AtEnd() ? Wait() : -1;
}

namespace {

std::vector<std::string> SimCommand(const std::vector<std::string> &arguments) {
  std::vector<std::string> argv{ToolPath("karvel-sim")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

} // namespace

SimProcess::SimProcess(const std::string &workingDirectory,
                       const std::vector<std::string> &arguments,
                       const std::vector<std::string> &environment)
    : ChildProcess(SimCommand(arguments), workingDirectory, environment) {}

bool SimProcess::Ready() { return WaitForLine("karvel-sim: ready"); }

namespace {

std::vector<std::string>
EventsCommand(const std::string &program,
              const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {program.empty() ? ToolPath("karvel-events")
                                                   : program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// EventsProcess::Ready() looks for its line on standard error, which therefore needs a pipe of its
// own.
ChildOptions WithErrorPipe() {
  ChildOptions options;
  options.errorPipe = true;
  return options;
}

} // namespace

EventsProcess::EventsProcess(const std::string &workingDirectory,
                             const std::vector<std::string> &arguments,
                             const std::vector<std::string> &environment,
                             const std::string &program)
    : ChildProcess(EventsCommand(program, arguments), workingDirectory,
                   environment, WithErrorPipe()) {}

bool EventsProcess::Ready() {
  return WaitForErrorLine("karvel-events: listening on");
}

std::vector<std::string>
SimCpuArguments(const std::vector<std::string> &descriptions) {
  // Each description gets its own flag: {"a", "b"} becomes --cpu a --cpu b.
  std::vector<std::string> arguments;
  for (const std::string &description : descriptions) {
    arguments.push_back("--cpu");
    arguments.push_back(description);
  }
  return arguments;
}

ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::string &workingDirectory,
                         const std::vector<std::string> &environment) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  const pid_t child = ForkProcess([&] {
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    Exec(argv, workingDirectory, environment);
  });
  Close(out.write);
  Close(err.write);
  // Both pipes are drained together so that neither can fill and stall the
  // child.
  ProgramResult result;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor and clears its revents, so a finished pipe can keep its
      // slot while the other is still read.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      // A hang-up is also handled by reading: remaining data comes first, and only a read that
      // returns 0 or fails closes the pipe.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  result.status = Reap(child);
  return result;
}

} // namespace KarvelTest
