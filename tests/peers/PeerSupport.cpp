// SPDX-License-Identifier: MIT
#include "PeerSupport.h"

#include "TestSupport.h"

#include <cstring>
#include <sstream>
#include <unistd.h>

namespace KarvelPeer {

// Talks to a child process over its standard input and output, and supplies the Java command line,
// outside program paths and line filter that go with it. Ask and WaitForLine both consume the same
// output through ReadLine, so a line taken by one is gone for the next. Finish comes last, because
// it closes the input that Send writes to. Paths and Java settings are macros fixed at compile
// time.
PeerProcess::PeerProcess(const std::vector<std::string> &argv,
                         const std::string &workingDirectory,
                         const std::string &stderrFile)
    : child(argv, workingDirectory, {},
            KarvelTest::ChildOptions{true, false, stderrFile}) {}

std::string PeerProcess::Ask(const std::string &command) {
  Send(command);
  std::string answer;
  return ReadLine(answer) ? answer : "<no answer>";
}

bool PeerProcess::WaitForLine(const std::string &wanted) {
  std::string line;
  // Lines that do not match are dropped, and the time limit applies to each read, not to the whole
  // wait.
  while (ReadLine(line))
    if (line == wanted)
      return true;
  return false;
}

int PeerProcess::Finish() {
  // Closing comes before waiting: a peer that reads until end of input would otherwise never exit.
  child.CloseInput();
  return child.Wait();
}

std::string JavaPeerMissing() { return KARVEL_JAVA_PEER_MISSING; }

std::vector<std::string>
JavaPeerCommand(const std::vector<std::string> &arguments) {
  // The peer lives for one scenario: the quickest start-up matters most.
  std::vector<std::string> command = {KARVEL_JAVA_EXECUTABLE,
                                      "-XX:TieredStopAtLevel=1",
                                      "-XX:+UseSerialGC",
                                      "-Xshare:auto",
                                      "-cp",
                                      KARVEL_JAVA_PEER_CLASSPATH,
                                      "karvel.peer.JavaPeer"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

namespace {

std::string Executable(const char *path) {
  // An empty path means not found; a path that is not executable now also gives an empty string.
  return *path != '\0' && ::access(path, X_OK) == 0 ? path : "";
}

} // namespace

std::string IceGridRegistryPath() { return Executable(KARVEL_ICEGRIDREGISTRY); }
std::string IceGridAdminPath() { return Executable(KARVEL_ICEGRIDADMIN); }

std::string OpenSslPath() { return Executable(KARVEL_OPENSSL); }
std::string NftPath() { return Executable(KARVEL_NFT); }

std::vector<std::string> LinesWith(const std::string &text,
                                   const std::string &needle) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(needle) != std::string::npos)
      found.push_back(line);
  return found;
}

} // namespace KarvelPeer
