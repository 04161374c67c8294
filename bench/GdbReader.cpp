// SPDX-License-Identifier: MIT
#include "GdbReader.h"

#include <stdexcept>
#include <vector>

namespace KarvelBench {

GdbReader::GdbReader(const std::string &peer, const std::string &gdbserver,
                     const std::string &gdb, const std::string &directory,
                     std::size_t bytes) {
  target = StartPeer({peer, "memory", std::to_string(bytes)}, directory);
  std::string line;
  if (!WaitForPrefix(*target, "ready ", line))
    throw std::runtime_error("the memory peer did not start");
  // The prefix "ready " is six characters long, so substr(6) keeps what the peer printed after it.
  // Read and Write paste that text into their commands as it stands.
  address = line.substr(6);

  const std::string port = std::to_string(KarvelTest::PickFreePort());
  server = StartPeer({gdbserver, "--attach", "127.0.0.1:" + port,
                      std::to_string(target->Pid())},
                     directory, true);
  if (!WaitForPrefix(*server, "Listening on port", line,
                     std::chrono::seconds(10)))
    throw std::runtime_error("gdbserver did not attach (ptrace refused?)");
  Connect(gdb, directory, port, bytes);
}

std::unique_ptr<GdbReader>
GdbReader::ThroughBridge(const std::string &bridge, const std::string &gdb,
                         const std::string &directory, const std::string &cpu,
                         std::size_t bytes) {
  // Nothing sets target on this path, and a throw below destroys the reader while client is still
  // null, which is why the destructor tests each pointer.
  std::unique_ptr<GdbReader> reader(new GdbReader);
  reader->address = "0";
  reader->serverStays = true;
  const std::string port = std::to_string(KarvelTest::PickFreePort());
  reader->server =
      StartPeer({bridge, "--cpu", cpu + ":" + port}, directory, true);
  std::string line;
  if (!WaitForPrefix(*reader->server, "karvel-gdbserver: listening on", line,
                     std::chrono::seconds(10)))
    throw std::runtime_error("karvel-gdbserver did not start");
  reader->Connect(gdb, directory, port, bytes);
  return reader;
}

void GdbReader::Connect(const std::string &gdb, const std::string &directory,
                        const std::string &port, std::size_t bytes) {
  client = StartPeer({gdb, "-nx", "-q", "--interpreter=mi2"}, directory, true);
  std::string reply;
  // The order matters: the caches go off before the first read, and the connection must stand
  // before Read can work. The closing Read of the full size proves the whole path before a figure
  // is taken.
  if (!Command("-gdb-set code-cache off", reply) ||
      !Command("-gdb-set stack-cache off", reply) ||
      !Command("-target-select remote 127.0.0.1:" + port, reply) ||
      !Read(bytes))
    throw std::runtime_error("gdb could not read through the server: " + reply);
}

GdbReader::~GdbReader() {
  // gdb detaches on exit, gdbserver ends with its connection, and the target
  // runs on to see its input close.
  if (client) {
    client->Send("-gdb-exit");
    AskToExit(*client);
  }
  // A server that outlives its connection would not leave by itself, so it is stopped rather than
  // asked to exit.
  if (server && serverStays)
    server->Stop();
  else if (server)
    AskToExit(*server);
  if (target)
    AskToExit(*target);
}

bool GdbReader::Command(const std::string &command, std::string &reply) {
  client->Send(command);
  // Only a line starting with '^' is a result record; the stream and async lines before it are
  // dropped. An ^error record gives false and stays in reply. The 30 seconds apply to each line,
  // not to the whole command.
  while (client->ReadLine(reply, std::chrono::seconds(30)))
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
  // The opening text contents=" is 10 characters. For 4 bytes the closing quote must stand 8
  // digits after it; a short or long reply puts it elsewhere and gives false.
  return contents != std::string::npos &&
         reply.find('"', contents + 10) == contents + 10 + 2 * bytes;
}

bool GdbReader::Write(std::size_t bytes) {
  // The text is rebuilt only when the size changes, so repeated writes of one size spend no time
  // on it.
  if (written.size() != 2 * bytes) {
    static const char digits[] = "0123456789abcdef";
    written.clear();
    for (std::size_t i = 0; i < bytes; ++i) {
      // Byte 0 gives (0 * 7 + 3) % 16 = 3 and 0, hence "30"; byte 1 gives "a1" and byte 2 "12".
      // The pattern repeats after 16 bytes.
      written += digits[(i * 7 + 3) % 16];
      written += digits[i % 16];
    }
  }
  std::string reply;
  return Command("-data-write-memory-bytes " + address + " " + written, reply);
}

} // namespace KarvelBench
