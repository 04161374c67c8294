/*
 * Runs a child program with its standard input and output on pipes and talks to it line by line.
 * ReadLine and WaitForLine share one buffer, so lines that WaitForLine passes over are gone for
 * later readers. Stop closes the input, signals if asked, and reaps the child; the destructor
 * calls it as well. The free functions read and reset memory figures in /proc and search PATH.
 */
#include "PeerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace KarvelBench {

PeerProcess::PeerProcess(const std::vector<std::string> &argv,
                         const std::string &workingDirectory,
                         PeerOptions options)
    : stopSignal(options.stopSignal) {
  int input[2];
  int output[2];
  // Close-on-exec keeps these ends out of other programs started later, where a stray copy of a
  // write end would hide the end of input. The dup2 copies in the child do not carry the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    if (options.mergeStderr)
      ::dup2(output[1], STDERR_FILENO);
    if (::chdir(workingDirectory.c_str()) != 0)
      ::_exit(126);
    // execv does not search PATH, so argv[0] must be a path, and the array must end in a null
    // pointer. A failed exec shows up only as the end of the child's output.
    std::vector<char *> args;
    for (const std::string &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  toPeer = input[1];
  fromPeer = output[0];
}

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::ReadLine(std::string &line, int seconds) {
  for (;;) {
    const std::size_t end = pending.find('\n', scanned);
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      scanned = 0;
      return true;
    }
    // What was searched is not searched again: with "abc" pending, the next search starts at 3.
    // After a line is taken the rest is unsearched, hence the 0 above.
    scanned = pending.size();
    if (fromPeer < 0)
      return false;
    pollfd ready{fromPeer, POLLIN, 0};
    // The limit covers each wait, so a partial line starts it anew. On a timeout that part stays
    // pending for the next call.
    if (::poll(&ready, 1, seconds * 1000) <= 0)
      return false;
    char buffer[65536];
    const ssize_t got = ::read(fromPeer, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

bool PeerProcess::WaitForLine(const std::string &prefix, std::string &line,
                              int seconds) {
  while (ReadLine(line, seconds))
    if (line.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

bool PeerProcess::WriteLine(const std::string &line) {
  const std::string text = line + "\n";
  return toPeer >= 0 && ::write(toPeer, text.data(), text.size()) ==
                            static_cast<ssize_t>(text.size());
}

void PeerProcess::Stop() {
  if (pid <= 0)
    return;
  if (toPeer >= 0)
    ::close(toPeer);
  toPeer = -1;
  if (stopSignal != 0)
    ::kill(pid, stopSignal);
  int status = 0;
  // 100 waits of 50 ms give the child about 5 seconds to leave before SIGKILL.
  for (int waited = 0; waited < 100; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    ::usleep(50 * 1000);
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  if (fromPeer >= 0)
    ::close(fromPeer);
  fromPeer = -1;
}

namespace {

long StatusField(const std::string &text, const char *name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos)
    return -1;
  // strtol skips the blanks and stops at the unit, so "VmRSS:  1234 kB" gives 1234.
  return std::strtol(text.c_str() + at + std::strlen(name), nullptr, 10);
}

} // namespace

ResidentMemory ReadResidentMemory(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  ResidentMemory memory;
  memory.peakKiB = StatusField(text, "VmHWM:");
  memory.currentKiB = StatusField(text, "VmRSS:");
  return memory;
}

bool ResetPeakMemory(pid_t pid) {
  std::ofstream file("/proc/" + std::to_string(pid) + "/clear_refs");
  // On Linux, writing 5 here resets the peak resident size. The flush makes a refusal visible in
  // the result.
  file << "5";
  return static_cast<bool>(file.flush());
}

std::string FindOnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory = rest.substr(0, colon);
    // "/a::/b" yields "/a", then an empty entry, which is skipped, then "/b".
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = directory + "/" + program;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

} // namespace KarvelBench
