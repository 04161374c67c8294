// The commands of karvel, run against one CPU through the host interface.
#ifndef KARVEL_TOOLS_CLI_CLICOMMANDS_H
#define KARVEL_TOOLS_CLI_CLICOMMANDS_H

#include "CliArguments.h"

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace KarvelCli {

/// How a command ended: an exit status of the shared table and, unless it
/// is 0, the one-line reason.
struct CommandResult {
  int exitCode = 0;
  std::string error;
};

/// Turns a failed call into a result. `what` names the call ("pause",
/// "read of 4 units at 0x00000010"); `refusedSize` is the call's word array
/// when the same range went through in smaller calls, else 0.
using FailureExplainer = std::function<CommandResult(
    const std::string &what, int status, std::uint32_t refusedSize)>;

/// Says the target refused: what a status means when nothing else is known.
CommandResult TargetRefused(const std::string &what, int status,
                            std::uint32_t refusedSize);

struct CommandSettings {
  /// Ice.MessageSizeMax in bytes, 0 for none: each call's message fits it.
  std::uint64_t messageBytes = 1u << 20;
  /// Draw a progress bar for long transfers (standard error is a terminal).
  bool progress = false;
  /// Each answer on one line (the shell).
  bool oneLine = false;
  FailureExplainer explain = TargetRefused;
};

/// Runs the parsed command on `adapter`, printing its answer to `out`.
CommandResult RunCommand(const Arguments &arguments,
                         Orvo::Mek::Wexen::TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLICOMMANDS_H
