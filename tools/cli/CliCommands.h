// The commands of karvel, run against one CPU through the host interface.
#ifndef KARVEL_TOOLS_CLI_CLICOMMANDS_H
#define KARVEL_TOOLS_CLI_CLICOMMANDS_H

#include "CliArguments.h"

#include <Karvel/TargetAdapter.h>

#include <ostream>
#include <string>

namespace KarvelCli {

/// Runs the parsed command on `adapter`, printing its answer to `out`. True
/// on success; false with a message in `error` when the target reported a
/// failure.
bool RunCommand(const Arguments &arguments,
                Orvo::Mek::Wexen::TargetAdapter &adapter, std::ostream &out,
                std::string &error);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CLICOMMANDS_H
