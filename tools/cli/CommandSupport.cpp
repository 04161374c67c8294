// SPDX-License-Identifier: MIT
#include "cli/CommandSupport.h"

#include "common/ExitCodes.h"
#include "common/ToolApp.h"

#include <Karvel/TargetRules.h>

#include <Karvel/Names.h>

#include <cstdio>

namespace KarvelCli {

using Orvo::Mek::Wexen::TargetAdapter;

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string Hex(int value) { return Hex(static_cast<std::uint32_t>(value)); }

std::string Unsigned(int value) {
  return std::to_string(static_cast<std::uint32_t>(value));
}

CommandResult Done() { return CommandResult(); }

CommandResult FileError(const std::string &message) {
  return Failure(KarvelTool::ExitFileError, message);
}

// The target type, which sizes every transfer; 0 means the call failed.
bool TargetType(TargetAdapter &adapter, int &type, CommandResult &failure) {
  type = adapter.GetType();
  if (type != 0)
    return true;
  failure = CallFailed("query of the target type", -1);
  return false;
}

CommandResult WrapRefused(const Arguments &arguments, std::uint64_t units) {
  return Failure(KarvelTool::ExitUsage,
                 std::to_string(units) + " unit(s) from " +
                     Hex(arguments.address) +
                     " run past 0xffffffff; give --wrap to go on at address 0");
}

// A transfer of `units`; `overlap` lets a long one keep several calls in
// flight (dump, restore, verify: their results go to a file, whole).
TransferRequest Request(const Arguments &arguments, int type,
                        std::uint64_t units, const CommandSettings &settings,
                        bool overlap) {
  TransferRequest request;
  request.type = type;
  request.address = arguments.address;
  request.units = units;
  request.page = arguments.page;
  request.messageBytes = settings.messageBytes;
  request.progress = settings.progress;
  request.interrupt = settings.interrupt;
  request.lostLink = settings.lostLink;
  if (overlap && settings.lanes &&
      units > 2ull * ChunkUnits(type, settings.messageBytes))
    request.lanes = settings.lanes();
  if (settings.say)
    request.smaller = [&settings](std::uint32_t refused, std::uint32_t) {
      settings.say(std::to_string(refused) +
                   " bytes in one message are more than the debugger's "
                   "Ice.MessageSizeMax admits; going on in smaller calls "
                   "(raise it in the debugger's configuration, or lower it "
                   "in " +
                   KarvelTool::ConfigFile() + ", to skip this step)");
    };
  return request;
}

CommandResult Interrupted() { return Failure(ExitInterrupted, "interrupted"); }

CommandResult Failed(const char *verb, const Arguments &arguments,
                     const TransferFailure &failure) {
  if (failure.interrupted)
    return Interrupted();
  const std::string call = std::string(verb) + " of " +
                           std::to_string(failure.units) + " units at " +
                           Hex(failure.address);
  // Nothing is left to find out, and nothing to run again until it is back.
  if (!failure.lostLink.empty())
    return Failure(KarvelTool::ExitUnreachable,
                   call + " failed (status -1): " + failure.lostLink);
  CommandResult result = CallFailed(call, failure.status);
  // Output streams as calls succeed: after the first, a repeat would
  // print or write some of it twice.
  result.repeatable = failure.address == arguments.address;
  return result;
}

void Located(std::ostream &out, const Arguments &arguments) {
  out << "\"address\":" << Unsigned(arguments.address)
      << ",\"page\":" << arguments.page;
}

// Writes `units` units from the words `source` fills, after the checks every
// write makes; `verb` names it in messages.
CommandResult WriteUnits(const char *verb, const Arguments &arguments,
                         TargetAdapter &adapter, int type, std::uint64_t units,
                         const WordSource &source,
                         const CommandSettings &settings) {
  if (!arguments.wrap && Wraps(arguments.address, units))
    return WrapRefused(arguments, units);
  TransferFailure failure;
  std::string error;
  const bool ok =
      WriteMemory(adapter, Request(arguments, type, units, settings, true),
                  source, failure, error);
  if (!error.empty())
    return FileError(error);
  if (!ok) {
    CommandResult result = Failed(verb, arguments, failure);
    // Writing the same units again changes nothing that was not asked for.
    result.repeatable = !failure.interrupted;
    return result;
  }
  return Done();
}

} // namespace KarvelCli
