#include "GdbReader.h"

#include "Loopback.h"

#include <stdexcept>
#include <vector>

namespace KarvelBench {

GdbReader::GdbReader(const std::string &peer, const std::string &gdbserver,
                     const std::string &gdb, const std::string &directory,
                     std::size_t bytes) {
  target = std::make_unique<PeerProcess>(
      std::vector<std::string>{peer, "memory", std::to_string(bytes)},
      directory);
  std::string line;
  if (!target->WaitForLine("ready ", line))
    throw std::runtime_error("the memory peer did not start");
  address = line.substr(6);

  const std::string port = std::to_string(PickFreePort());
  PeerOptions merged;
  merged.mergeStderr = true;
  server = std::make_unique<PeerProcess>(
      std::vector<std::string>{gdbserver, "--attach", "127.0.0.1:" + port,
                               std::to_string(target->Pid())},
      directory, merged);
  if (!server->WaitForLine("Listening on port", line, 10))
    throw std::runtime_error("gdbserver did not attach (ptrace refused?)");

  client = std::make_unique<PeerProcess>(
      std::vector<std::string>{gdb, "-nx", "-q", "--interpreter=mi2"},
      directory, merged);
  std::string reply;
  if (!Command("-gdb-set code-cache off", reply) ||
      !Command("-gdb-set stack-cache off", reply) ||
      !Command("-target-select remote 127.0.0.1:" + port, reply) ||
      !Read(bytes))
    throw std::runtime_error("gdb could not read through gdbserver: " + reply);
}

GdbReader::~GdbReader() {
  // gdb detaches on exit, gdbserver ends with its connection, and the target
  // runs on to see its input close.
  if (client) {
    client->WriteLine("-gdb-exit");
    client->Stop();
  }
  if (server)
    server->Stop();
  if (target)
    target->Stop();
}

bool GdbReader::Command(const std::string &command, std::string &reply) {
  if (!client->WriteLine(command))
    return false;
  while (client->ReadLine(reply))
    if (!reply.empty() && reply[0] == '^')
      return reply.rfind("^done", 0) == 0 || reply.rfind("^connected", 0) == 0;
  return false;
}

bool GdbReader::Read(std::size_t bytes) {
  std::string reply;
  if (!Command("-data-read-memory-bytes " + address + " " +
                   std::to_string(bytes),
               reply))
    return false;
  // Two hex digits a byte, all in one contents field.
  const std::size_t contents = reply.find("contents=\"");
  return contents != std::string::npos &&
         reply.find('"', contents + 10) == contents + 10 + 2 * bytes;
}

} // namespace KarvelBench
