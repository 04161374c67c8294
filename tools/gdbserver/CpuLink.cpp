/*
 * Keeps one adapter to a CPU, found by label, and replaces it when it stops reaching that CPU. Get
 * looks it up on first use and then returns the same pointer until Lost, called after a failed
 * request, frees it and looks again. The CPU type remembered by Get is what Lost compares against.
 */
#include "CpuLink.h"

#include "ExitCodes.h"
#include "ToolConfig.h"

#include <Karvel/Karvel.h>

#include <utility>

namespace KarvelGdb {

CpuLink::CpuLink(std::string label, Ice::PropertiesPtr properties)
    : label(std::move(label)), properties(std::move(properties)) {}

CpuLink::~CpuLink() { FreeTargetAdapter(adapter); }

Orvo::Mek::Wexen::TargetAdapter *CpuLink::Get(std::string &why, int &status) {
  if (adapter)
    return adapter;
  Orvo::Mek::Wexen::TargetAdapter *found = nullptr;
  // A nonzero result means no debugger was reached; zero with a null adapter means the label is
  // unknown there.
  if (NewTargetAdapter(label.c_str(), &found) != 0) {
    status = KarvelTool::ExitUnreachable;
    why = KarvelTool::NoFactoryMessage(properties);
    return nullptr;
  }
  if (!found) {
    status = KarvelTool::ExitUnknownLabel;
    why = KarvelTool::UnknownLabelMessage(properties, label);
    return nullptr;
  }
  adapter = found;
  type = adapter->GetType();
  ++generation;
  return adapter;
}

bool CpuLink::Lost(std::string &why) {
  if (!adapter)
    return true;
  // A failed call answers the out value's start, 0: no CPU's type.
  if (type != 0 && adapter->GetType() == type)
    return false;
  FreeTargetAdapter(adapter);
  // Cleared before Get, which would otherwise return the freed pointer.
  adapter = nullptr;
  int status = 0;
  std::string reason;
  if (Get(reason, status))
    why = label + " was lost (the debugger restarted or published it "
                  "again); found it again: gdb's next request reaches it";
  else if (status == KarvelTool::ExitUnknownLabel)
    why = label + " was withdrawn: " + reason;
  else
    why = "the debugger is gone: " + reason;
  return true;
}

} // namespace KarvelGdb
