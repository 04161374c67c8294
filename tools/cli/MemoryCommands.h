// SPDX-License-Identifier: MIT
// The memory commands of karvel: read, write and fill.
#ifndef KARVEL_TOOLS_CLI_MEMORYCOMMANDS_H
#define KARVEL_TOOLS_CLI_MEMORYCOMMANDS_H

#include "cli/CliCommands.h"

#include <Karvel/TargetAdapter.h>

#include <ostream>

namespace KarvelCli {

/// Shows memory: words, xxd-style bytes, raw bytes or JSON.
CommandResult Read(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                   const CommandSettings &settings);
/// Writes the given values from the address on.
CommandResult Write(const Arguments &arguments,
                    Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                    const CommandSettings &settings);
/// Writes one value over a range.
CommandResult Fill(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                   const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_MEMORYCOMMANDS_H
