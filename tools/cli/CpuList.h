// SPDX-License-Identifier: MIT
// karvel list: the published CPUs, asked of the factory's listing facet
// through Ice directly (the library's exports have no listing).
#ifndef KARVEL_TOOLS_CLI_CPULIST_H
#define KARVEL_TOOLS_CLI_CPULIST_H

#include "cli/CliCommands.h"
#include "common/ToolConfig.h"

#include <Ice/Ice.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace KarvelCli {

/// Prints one line (or JSON object) per published CPU: label, cpu id,
/// target type, simulator flag; a CPU a host call holds as its host answered
/// before, marked busy.
CommandResult ListCpus(const Ice::PropertiesPtr &properties, bool json,
                       std::ostream &out);

/// Every CPU of every debugger an IceGrid registry knows, one line (or
/// JSON object, with "debugger") each, labelled DEBUGGER/LABEL; a debugger
/// that does not answer is named on standard error (in JSON, as an object
/// with "error"), and the status says so.
CommandResult ListGridCpus(const Ice::PropertiesPtr &properties, bool json,
                           std::ostream &out);

/// The labels of the published CPUs, for completion; none when the listing
/// cannot be had.
std::vector<std::string> CpuLabels(const Ice::PropertiesPtr &properties);

/// Every published CPU's label, "" for one without CpuInfo, to suggest a
/// label; empty when the listing cannot be had.
std::optional<KarvelTool::PublishedLabels>
ListedLabels(const Ice::PropertiesPtr &properties);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_CPULIST_H
