// SPDX-License-Identifier: MIT
#include "common/CpuHandle.h"

#include "common/GridCheck.h"
#include "common/ToolConfig.h"

#include <Karvel/Karvel.h>

#include <atomic>

namespace KarvelTool {

using Orvo::Mek::Wexen::TargetAdapter;

void AdapterDeleter::operator()(TargetAdapter *adapter) const {
  const LibraryDirectory scope;
  FreeTargetAdapter(adapter);
}

CpuHandle::CpuHandle(std::string label, Ice::PropertiesPtr properties)
    : label(std::move(label)), properties(std::move(properties)) {}

namespace {

// Set once the library holds its factory proxy: it looks the factory up
// only until then.
std::atomic<bool> factoryFound{false};

LabelLister &Lister() {
  static LabelLister lister;
  return lister;
}

} // namespace

void SetLabelLister(LabelLister lister) { Lister() = std::move(lister); }

AdapterPtr CpuHandle::LookUp(Diagnosis &why) const {
  // The library's lookup sets no timeout and Ice tries a failed connection
  // twice: at a port that does not speak Ice it would wait twice the connect
  // timeout, and for ever without one. One bounded ping first tells.
  if (!factoryFound.load())
    if ((why = CheckFactory(properties)))
      return nullptr;
  TargetAdapter *found = nullptr;
  const LibraryDirectory scope;
  if (NewTargetAdapter(label.c_str(), &found) < 0) {
    const std::string grid = MissingLocator(properties, label);
    why = Diagnosis{ExitUnreachable,
                    grid.empty() ? NoFactoryMessage(properties) : grid};
    return nullptr;
  }
  factoryFound = true;
  if (!found)
    why = Diagnosis{
        ExitUnknownLabel,
        UnknownLabelMessage(properties, label,
                            Lister() ? Lister()(properties) : std::nullopt)};
  return AdapterPtr(found);
}

TargetAdapter *CpuHandle::Get(Diagnosis &why) {
  if (adapter)
    return adapter.get();
  adapter = LookUp(why);
  knownType = adapter ? adapter->GetType() : 0;
  return adapter.get();
}

Diagnosis CpuHandle::Lost() {
  if (adapter && knownType != 0 && adapter->GetType() == knownType)
    return Diagnosis();
  const bool had = adapter != nullptr;
  adapter.reset();
  knownType = 0;
  Diagnosis why;
  adapter = LookUp(why);
  if (!adapter) {
    if (why.code == ExitUnknownLabel)
      why.message = label + " was withdrawn: the debugger at " +
                    FactoryEndpoint(properties) + " no longer publishes it";
    return why;
  }
  knownType = adapter->GetType();
  if (!had)
    return Diagnosis();
  return Diagnosis{ExitUnreachable, "the debugger restarted at " +
                                        FactoryEndpoint(properties) + "; " +
                                        label + " is published again"};
}

void CpuHandle::Reset() {
  adapter.reset();
  knownType = 0;
}

} // namespace KarvelTool
