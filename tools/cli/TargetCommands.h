// SPDX-License-Identifier: MIT
// The commands of karvel on the CPU itself: info, registers, run control, load
// and the memory map.
#ifndef KARVEL_TOOLS_CLI_TARGETCOMMANDS_H
#define KARVEL_TOOLS_CLI_TARGETCOMMANDS_H

#include "cli/CliCommands.h"

#include <Karvel/TargetAdapter.h>

#include <ostream>

namespace KarvelCli {

/// The CPU's description.
CommandResult Info(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                   const CommandSettings &settings);
/// Reads or writes one register.
CommandResult Reg(const Arguments &arguments,
                  Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                  const CommandSettings &settings);
/// Every register of the known table.
CommandResult Regs(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                   const CommandSettings &settings);
/// pause or resume.
CommandResult RunControl(const Arguments &arguments,
                         Orvo::Mek::Wexen::TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings);
/// Asks the debugger to load a program file.
CommandResult Load(const Arguments &arguments,
                   Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out);
/// Changes the memory map.
CommandResult Map(const Arguments &arguments,
                  Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                  const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_TARGETCOMMANDS_H
