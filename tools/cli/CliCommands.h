// SPDX-License-Identifier: MIT
// The commands of karvel, run against one CPU through the host interface.
#ifndef KARVEL_TOOLS_CLI_CLICOMMANDS_H
#define KARVEL_TOOLS_CLI_CLICOMMANDS_H

#include "cli/CliArguments.h"

#include <Karvel/TargetAdapter.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace KarvelCli {

/// How a command ended: an exit status of the shared table and, unless it
/// is 0, the one-line reason.
struct CommandResult {
  int exitCode = 0;
  std::string error;
  /// A call answered -1, which is also what the library answers when the
  /// CPU or the debugger is gone: the caller finds out which before the
  /// reason is final. `failedCall` names the call ("pause", "read of 4
  /// units at 0x00000010").
  bool linkFailed = false;
  std::string failedCall;
  /// Nothing was printed or written yet, so the command may run again.
  bool repeatable = true;
  /// Said after the reason: what the user may have meant.
  std::string hint;
  /// The answer printed (JSON) already says what went wrong.
  bool answered = false;
};

/// A result with `exitCode` and its reason.
inline CommandResult Failure(int exitCode, std::string error) {
  CommandResult result;
  result.exitCode = exitCode;
  result.error = std::move(error);
  return result;
}

/// The status of a command stopped by SIGINT, as a shell reports it.
constexpr int ExitInterrupted = 130;

/// Says the target refused: what a status means when nothing else is known.
CommandResult TargetRefused(const std::string &what, int status);

/// A failed call: a host's own status is final; -1 is to be found out.
CommandResult CallFailed(const std::string &what, int status);

struct CommandSettings {
  /// Ice.MessageSizeMax in bytes, 0 for none: each call's message fits it.
  std::uint64_t messageBytes = 1u << 20;
  /// Draw a progress bar for long transfers (standard error is a terminal).
  bool progress = false;
  /// Each answer on one line (the shell).
  bool oneLine = false;
  /// Set by a stop signal: a transfer ends before its next call.
  const std::atomic<bool> *interrupt = nullptr;
  /// Status lines (standard error): a transfer going on in smaller calls.
  std::function<void(const std::string &)> say;
  /// More adapters of the command's CPU, so that a long dump, restore or
  /// verify keeps several calls in flight; none when it gives none.
  std::function<std::vector<Orvo::Mek::Wexen::TargetAdapter *>()> lanes;
  /// After a call answered -1: the reason when the connection to the
  /// debugger is lost, given the time the last call was answered; empty
  /// when the debugger still answers. A transfer then makes no call again.
  std::function<std::string(std::chrono::steady_clock::time_point)> lostLink;
};

/// The register names of the tables karvel knows (karvel-sim's), in id
/// order.
const std::vector<std::string> &KnownRegisterNames();

/// Runs the parsed command on `adapter`, printing its answer to `out`.
CommandResult RunCommand(const Arguments &arguments,
                         Orvo::Mek::Wexen::TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLICOMMANDS_H
