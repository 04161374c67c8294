// SPDX-License-Identifier: MIT
#include "cli/CliCommands.h"

#include "cli/ByteCommands.h"
#include "cli/FileCommands.h"
#include "cli/MemoryCommands.h"
#include "cli/TargetCommands.h"
#include "common/ExitCodes.h"

namespace KarvelCli {

using Orvo::Mek::Wexen::TargetAdapter;

// Hands a parsed command to the function that carries it out, and gives failed calls a common
// form. RunCommand() chooses by `arguments.command` and returns that function's CommandResult
// unchanged. TargetRefused() words a refusal as final; CallFailed() starts from the same text but
// marks a status of -1 as open, so the caller can check the link first.
CommandResult TargetRefused(const std::string &what, int status) {
  return Failure(KarvelTool::ExitRefused, what + " failed (status " +
                                              std::to_string(status) +
                                              "): the target refused it");
}

// Only -1 sets linkFailed; with a status of 3, say, the refusal stands. failedCall is filled in
// both cases.
CommandResult CallFailed(const std::string &what, int status) {
  CommandResult result = TargetRefused(what, status);
  result.linkFailed = status == -1;
  result.failedCall = what;
  return result;
}

CommandResult RunCommand(const Arguments &arguments, TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings) {
  switch (arguments.command) {
  case Command::Info:
    return Info(arguments, adapter, out, settings);
  case Command::Read:
    return Read(arguments, adapter, out, settings);
  case Command::Write:
    return Write(arguments, adapter, out, settings);
  case Command::Fill:
    return Fill(arguments, adapter, out, settings);
  case Command::Reg:
    return Reg(arguments, adapter, out, settings);
  case Command::Regs:
    return Regs(arguments, adapter, out, settings);
  case Command::Pause:
  // Both share one function, which can tell them apart by `arguments.command`.
  case Command::Resume:
    return RunControl(arguments, adapter, out, settings);
  case Command::Load:
    return Load(arguments, adapter, out);
  case Command::Map:
    return Map(arguments, adapter, out, settings);
  case Command::Dump:
    return Dump(arguments, adapter, out, settings);
  case Command::Restore:
    return Restore(arguments, adapter, out, settings);
  case Command::Verify:
    return Verify(arguments, adapter, out, settings);
  case Command::ByteDump:
    return ByteDump(arguments, adapter, out, settings);
  case Command::ByteWrite:
    return ByteWrite(arguments, adapter, out, settings);
  case Command::List:
  // These two have no function here and end in the usage failure below the switch.
  case Command::Shell:
    break;
  }
  return Failure(KarvelTool::ExitUsage, "this command runs without a CPU");
}

} // namespace KarvelCli
