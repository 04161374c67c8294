// SPDX-License-Identifier: MIT
// What a tool says when a debugger found through an IceGrid registry cannot
// be reached: the registry's locator named with its endpoint when it is the
// one that does not answer, and the locator a tool lacks when it dials a
// grid debugger's factory directly.
#ifndef KARVEL_TOOLS_COMMON_GRIDCHECK_H
#define KARVEL_TOOLS_COMMON_GRIDCHECK_H

#include <Ice/Ice.h>

#include <string>

namespace KarvelTool {

/// The property that names the registry's locator.
constexpr const char *LocatorKey = "Ice.Default.Locator";

/// Empty when `properties` names no locator, or when it answers. Otherwise
/// one line such as "the IceGrid registry does not answer at its locator
/// KarvelGrid/Locator:tcp -h 127.0.0.1 -p 4061: nothing is listening (start
/// icegridregistry first, or correct Ice.Default.Locator in FILE)".
std::string LocatorTrouble(const Ice::PropertiesPtr &properties);

/// Empty unless `properties` names no locator and the factory it names
/// answers GetTargetAdapter for `label` with an indirect proxy (one that
/// only a registry resolves): then what to set, e.g. "the debugger at ...
/// registered CPU_1 with an IceGrid registry (adapter id DebuggerA): set
/// Ice.Default.Locator in FILE to that registry's locator".
std::string MissingLocator(const Ice::PropertiesPtr &properties,
                           const std::string &label);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_GRIDCHECK_H
