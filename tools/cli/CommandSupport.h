// SPDX-License-Identifier: MIT
// What the command families of karvel share: number texts, the target type
// that sizes every transfer, a transfer's request and its failures.
#ifndef KARVEL_TOOLS_CLI_COMMANDSUPPORT_H
#define KARVEL_TOOLS_CLI_COMMANDSUPPORT_H

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/Transfer.h"

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace KarvelCli {

std::string Hex(std::uint32_t value, int digits = 8);
std::string Hex(int value);
std::string Unsigned(int value);

CommandResult Done();
CommandResult FileError(const std::string &message);
CommandResult Interrupted();

/// The target type, which sizes every transfer; false (with the failure)
/// when the call failed.
bool TargetType(Orvo::Mek::Wexen::TargetAdapter &adapter, int &type,
                CommandResult &failure);

/// The refusal of a range that runs past the last address without --wrap.
CommandResult WrapRefused(const Arguments &arguments, std::uint64_t units);

/// A transfer of `units`; `overlap` lets a long one keep several calls in
/// flight (dump, restore, verify: their results go to a file, whole).
TransferRequest Request(const Arguments &arguments, int type,
                        std::uint64_t units, const CommandSettings &settings,
                        bool overlap = false);

/// Prints " at ADDRESS[ page N]" after a command's answer.
void Located(std::ostream &out, const Arguments &arguments);

/// Writes `units` units from the words `source` fills, after the checks
/// every write makes; `verb` names it in messages.
CommandResult WriteUnits(const char *verb, const Arguments &arguments,
                         Orvo::Mek::Wexen::TargetAdapter &adapter, int type,
                         std::uint64_t units, const WordSource &source,
                         const CommandSettings &settings);

/// A failed transfer as the command reports it.
CommandResult Failed(const char *verb, const Arguments &arguments,
                     const TransferFailure &failure);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_COMMANDSUPPORT_H
