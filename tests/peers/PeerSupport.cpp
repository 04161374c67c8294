// SPDX-License-Identifier: MIT
#include "PeerSupport.h"

#include "TestSupport.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace KarvelPeer {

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
  while (ReadLine(line))
    if (line == wanted)
      return true;
  return false;
}

int PeerProcess::Finish() {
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
  return *path != '\0' && ::access(path, X_OK) == 0 ? path : "";
}

} // namespace

std::string IceGridRegistryPath() { return Executable(KARVEL_ICEGRIDREGISTRY); }

std::string OpenSslPath() { return Executable(KARVEL_OPENSSL); }
std::string NftPath() { return Executable(KARVEL_NFT); }

std::string
SampleConfig(const std::string &relativePath,
             const std::vector<std::pair<std::string, std::string>> &edits) {
  const std::string path =
      std::string(KARVEL_SOURCE_DIR) + "/config/" + relativePath;
  if (!KarvelTest::FileExists(path))
    throw std::runtime_error("no sample " + path);
  std::string text = KarvelTest::ReadFile(path);
  for (const auto &edit : edits) {
    // A sample that lost its placeholder would send the test elsewhere.
    if (text.find(edit.first) == std::string::npos)
      throw std::runtime_error(path + " holds no " + edit.first);
    for (std::size_t at = text.find(edit.first); at != std::string::npos;
         at = text.find(edit.first, at + edit.second.size()))
      text.replace(at, edit.first.size(), edit.second);
  }
  return text;
}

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
