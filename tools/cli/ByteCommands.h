// SPDX-License-Identifier: MIT
// mdw, mdh, mdb, mww, mwh and mwb: OpenOCD's memory commands, by byte
// address as gdb and the bridge's monitor count, over a CPU that counts
// units of 1, 2 or 4 bytes.
#ifndef KARVEL_TOOLS_CLI_BYTECOMMANDS_H
#define KARVEL_TOOLS_CLI_BYTECOMMANDS_H

#include "cli/CliCommands.h"

#include <Karvel/TargetAdapter.h>

#include <ostream>

namespace KarvelCli {

/// mdw/mdh/mdb BYTEADDR [COUNT]: COUNT values of `arguments.width` bytes,
/// little-endian, eight to a line (bytes sixteen), as the bridge shows them.
CommandResult ByteDump(const Arguments &arguments,
                       Orvo::Mek::Wexen::TargetAdapter &adapter,
                       std::ostream &out, const CommandSettings &settings);

/// mww/mwh/mwb BYTEADDR VALUE [COUNT]: COUNT copies of VALUE from the byte
/// address on; the units they share only in part keep their other bytes.
CommandResult ByteWrite(const Arguments &arguments,
                        Orvo::Mek::Wexen::TargetAdapter &adapter,
                        std::ostream &out, const CommandSettings &settings);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_BYTECOMMANDS_H
