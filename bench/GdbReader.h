// SPDX-License-Identifier: MIT
// The comparison a user would make: gdb reading a live process's memory
// through gdbserver over loopback, as a front end does, with gdb's memory
// caches off so that every read goes to the server.
#ifndef KARVEL_BENCH_GDBREADER_H
#define KARVEL_BENCH_GDBREADER_H

#include "BenchPeers.h"

#include <cstddef>
#include <memory>
#include <string>

namespace KarvelBench {

class GdbReader {
public:
  /// Starts a bench peer holding `bytes` of memory, gdbserver attached to it
  /// on a free loopback port, and gdb connected to that. Throws a
  /// runtime_error saying what did not start.
  GdbReader(const std::string &peer, const std::string &gdbserver,
            const std::string &gdb, const std::string &directory,
            std::size_t bytes);
  /// gdb connected to karvel-gdbserver (`bridge`) serving the CPU labelled
  /// `cpu` of the debugger that trace_client_config.txt in `directory`
  /// names; reads start at address 0. Throws like the constructor.
  static std::unique_ptr<GdbReader> ThroughBridge(const std::string &bridge,
                                                  const std::string &gdb,
                                                  const std::string &directory,
                                                  const std::string &cpu,
                                                  std::size_t bytes);
  ~GdbReader();
  GdbReader(const GdbReader &) = delete;
  GdbReader &operator=(const GdbReader &) = delete;

  /// Reads `bytes` from the start of the target's memory with the machine
  /// interface's -data-read-memory-bytes; false unless all of them came.
  bool Read(std::size_t bytes);
  /// Writes `bytes` at the start of the target's memory with
  /// -data-write-memory-bytes; false unless gdb says done.
  bool Write(std::size_t bytes);

private:
  GdbReader() = default;
  /// Starts gdb and connects it to the server on `port`.
  void Connect(const std::string &gdb, const std::string &directory,
               const std::string &port, std::size_t bytes);
  /// Sends one MI command and waits for its result record: true for ^done
  /// or ^connected, with the record in `reply`.
  bool Command(const std::string &command, std::string &reply);

  std::unique_ptr<Peer> target, server, client;
  std::string address;
  /// The hex text of the last write, kept so that each write sends it as is.
  std::string written;
  /// karvel-gdbserver serves on after gdb leaves, until SIGTERM.
  bool serverStays = false;
};

} // namespace KarvelBench

#endif // KARVEL_BENCH_GDBREADER_H
