// SPDX-License-Identifier: MIT
#include "BenchPeers.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace KarvelBench {

// Starts child processes with their standard input open, so that AskToExit can later end them by
// closing it, and waits for the lines they print. Separate helpers read or reset a process's
// memory figures through /proc and search PATH for a program.
std::unique_ptr<Peer> StartPeer(const std::vector<std::string> &argv,
                                const std::string &workingDirectory,
                                bool mergeErrors) {
  KarvelTest::ChildOptions options;
  options.input = true;
  options.mergeErrors = mergeErrors;
  options.keepsLines = false;
  return std::make_unique<Peer>(argv, workingDirectory,
                                std::vector<std::string>{}, options);
}

bool WaitForPrefix(Peer &peer, const std::string &prefix, std::string &line,
                   std::chrono::seconds limit) {
  // Lines without the prefix are dropped, and each read gets the full limit again, so a chatty
  // peer can extend the total wait.
  while (peer.ReadLine(line, limit))
    if (line.rfind(prefix, 0) == 0)
      return true;
  return false;
}

void AskToExit(Peer &peer) {
  peer.CloseInput();
  peer.WaitForEnd(std::chrono::seconds(5));
}

namespace {

// Gives -1 when the field is absent, as when the status file could not be read. strtol skips the
// padding and stops at the unit: "VmRSS:   5120 kB" yields 5120.
long StatusField(const std::string &text, const char *name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos)
    return -1;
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
  // Writing 5 lowers VmHWM to the current resident size.
  file << "5";
  // The write is buffered, so a refusal by the kernel shows only after the flush.
  return static_cast<bool>(file.flush());
}

std::string FindOnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory = rest.substr(0, colon);
    // "/usr/bin:/bin" leaves "/bin", then nothing, which ends the loop.
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = directory + "/" + program;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

} // namespace KarvelBench
