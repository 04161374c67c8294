// SPDX-License-Identifier: MIT
// The OpenOCD-style commands gdb's `monitor` sends, run against one CPU: one
// table row per command, with its usage, its summary, the width of the
// memory commands and its handler.
#ifndef KARVEL_TOOLS_GDBSERVER_MONITORCOMMANDS_H
#define KARVEL_TOOLS_GDBSERVER_MONITORCOMMANDS_H

#include "common/UnitMemory.h"
#include "gdbserver/RegisterFile.h"
#include "gdbserver/TargetDescription.h"

#include <Karvel/TargetAdapter.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KarvelGdb {

/// Receives one line per thing a user watching the bridge wants to know.
using Reporter = std::function<void(const std::string &line)>;

/// The directory the bridge started in, taken at the first call: relative
/// file names in monitor commands are read from there.
const std::string &StartDirectory();

class MonitorCommands {
public:
  struct Outcome {
    std::string output; ///< text for gdb's console
    bool ok = false;    ///< false for a usage error or a failure
    bool known = true;  ///< false for a verb no row has
  };

  /// The session's own CPU, description, memory and registers, which must
  /// outlive this.
  MonitorCommands(Orvo::Mek::Wexen::TargetAdapter &cpu,
                  const TargetDescription &description,
                  const std::string &label, const Reporter &reporter,
                  KarvelTool::UnitMemory &memory, RegisterFile &registers);

  /// Runs one command line ("mdw 0x100 4"); an empty one is "help".
  Outcome Run(const std::string &commandLine);

private:
  using Arguments = std::vector<std::string>;
  struct Command;
  static const std::vector<Command> &Table();

  /// Handlers: false for a usage error (with no output) or a failure (with
  /// its reason in `output`). `width` is the row's.
  bool Help(const Arguments &arguments, std::size_t width, std::string &output);
  bool Info(const Arguments &arguments, std::size_t width, std::string &output);
  bool Halt(const Arguments &arguments, std::size_t width, std::string &output);
  bool Resume(const Arguments &arguments, std::size_t width,
              std::string &output);
  bool Reset(const Arguments &arguments, std::size_t width,
             std::string &output);
  bool Register(const Arguments &arguments, std::size_t width,
                std::string &output);
  bool Dump(const Arguments &arguments, std::size_t width, std::string &output);
  bool Write(const Arguments &arguments, std::size_t width,
             std::string &output);
  bool Load(const Arguments &arguments, std::size_t width, std::string &output);
  bool Map(const Arguments &arguments, std::size_t width, std::string &output);
  std::string DescribeCpu();

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const TargetDescription &description;
  const std::string &label;
  const Reporter &reporter;
  KarvelTool::UnitMemory &memory;
  RegisterFile &registers;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_MONITORCOMMANDS_H
