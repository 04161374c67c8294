// SPDX-License-Identifier: MIT
// The file commands of karvel: dump, restore and verify.
#ifndef KARVEL_TOOLS_CLI_FILECOMMANDS_H
#define KARVEL_TOOLS_CLI_FILECOMMANDS_H

#include "cli/CliCommands.h"

#include <Karvel/TargetAdapter.h>

#include <ostream>

namespace KarvelCli {

/// Writes a range of memory to a file, through FILE.partial.
CommandResult Dump(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                   const CommandSettings &settings);
/// Writes a file into memory.
CommandResult Restore(const Arguments &arguments,
                      Orvo::Mek::Wexen::TargetAdapter &adapter,
                      std::ostream &out, const CommandSettings &settings);
/// Compares memory with a file and names the first difference.
CommandResult Verify(const Arguments &arguments,
                     Orvo::Mek::Wexen::TargetAdapter &adapter,
                     std::ostream &out, const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_FILECOMMANDS_H
