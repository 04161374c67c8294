// SPDX-License-Identifier: MIT
// Every debugger of a lab served by an IceGrid registry, and the CPUs each
// publishes. The lab registers each debugger's factory as a well-known object
// of the factory's type; the tools ask the registry's Query for every object
// of that type and each factory for its listing. A CPU of the grid is named
// DEBUGGER/LABEL, DEBUGGER being the adapter id its debugger registered.
#ifndef KARVEL_TOOLS_COMMON_GRIDDIRECTORY_H
#define KARVEL_TOOLS_COMMON_GRIDDIRECTORY_H

#include "common/ExitCodes.h"
#include "common/ToolConfig.h"

#include <Ice/Ice.h>
#include <KarvelListing.h>

#include <memory>
#include <string>
#include <vector>

namespace KarvelTool {

/// True when `properties` name a registry's locator and no factory: the
/// tool then finds its debugger among the grid's.
bool UsesGrid(const Ice::PropertiesPtr &properties);

/// Every CPU a debugger that knows only the older listing operations lists
/// (ListCpus, or else List): each counts as answered now, and each label as
/// read where List gives no state.
Karvel::Listing::CpuStateSeq ListedByOlderOperations(
    const std::shared_ptr<Karvel::Listing::CpuListingPrx> &listing);

/// One debugger the registry knows, and what its listing said.
struct GridDebugger {
  /// Its adapter id: the name that picks it (--debugger, DEBUGGER/LABEL).
  std::string name;
  /// Its factory, as the library's TargetAdapterFactory.Proxy.
  std::string factoryProxy;
  /// Why it gave no listing (it does not answer, say); empty when it did.
  std::string trouble;
  /// Each with what became of its label and whether its host was busy.
  Karvel::Listing::CpuStateSeq cpus;
};

/// Every debugger the grid's registry knows, in name order, each asked for
/// its CPUs at the same time and within the tools' usual bound. A diagnosis
/// when the registry itself cannot be asked.
Diagnosis ListGrid(const Ice::PropertiesPtr &properties,
                   std::vector<GridDebugger> &debuggers);

/// The factory of the debugger registered under adapter id `name`, as the
/// library's TargetAdapterFactory.Proxy.
std::string DebuggerFactoryProxy(const std::string &name);

/// For a trace tool: the debugger it reaches, made the configuration of
/// this process before the library is first used (the library reaches one
/// factory for good). With --debugger ID, that one; with a locator and no
/// factory in the file, the one that publishes `labels` (each a label or
/// DEBUGGER/LABEL), and `connection.debugger` names it. Each of `labels` is
/// left as the debugger's own label. Otherwise nothing changes. A diagnosis
/// when the labels cannot be found, or lie with more than one debugger.
Diagnosis UseGridDebugger(ConnectionOptions &connection,
                          std::vector<std::string> &labels);

/// `label` as the debugger registered as `debugger` knows it: without a
/// leading "DEBUGGER/".
std::string OwnLabel(const std::string &debugger, const std::string &label);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_GRIDDIRECTORY_H
