// SPDX-License-Identifier: MIT
// One CPU of a debugger as a trace tool holds it: the adapter from
// NewTargetAdapter, looked up by label when first needed and freed with
// FreeTargetAdapter, and the one-line reasons a tool gives when there is
// none, or when the one it had stopped answering.
#ifndef KARVEL_TOOLS_COMMON_CPUHANDLE_H
#define KARVEL_TOOLS_COMMON_CPUHANDLE_H

#include "common/ExitCodes.h"
#include "common/ToolConfig.h"

#include <Karvel/TargetAdapter.h>

#include <Ice/Ice.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace KarvelTool {

/// Frees an adapter from NewTargetAdapter.
struct AdapterDeleter {
  void operator()(Orvo::Mek::Wexen::TargetAdapter *adapter) const;
};

/// An adapter from NewTargetAdapter, freed with FreeTargetAdapter.
using AdapterPtr =
    std::unique_ptr<Orvo::Mek::Wexen::TargetAdapter, AdapterDeleter>;

/// How a tool learns the labels a debugger publishes, to suggest one when a
/// label is not found; a tool that sets none gets no suggestions. Empty
/// when they cannot be had.
using LabelLister =
    std::function<std::optional<PublishedLabels>(const Ice::PropertiesPtr &)>;
void SetLabelLister(LabelLister lister);

/// The CPU with one label, over the library's single connection to the
/// debugger's factory. Not for use by two threads at once.
class CpuHandle {
public:
  /// `properties` is the tool's configuration, read to explain failures
  /// (which endpoint, whether anything answers there).
  CpuHandle(std::string label, Ice::PropertiesPtr properties);

  CpuHandle(const CpuHandle &) = delete;
  CpuHandle &operator=(const CpuHandle &) = delete;

  /// The CPU's adapter, looked up on first use and kept. Null when there is
  /// none, with the reason in `why`: ExitUnreachable when no factory
  /// answers, ExitUnknownLabel when no CPU has the label. A call without an
  /// adapter looks the label up again.
  Orvo::Mek::Wexen::TargetAdapter *Get(Diagnosis &why);

  /// Call after a call on the adapter failed in a way that may mean the CPU
  /// or the debugger is gone (the library's own status -1, or no answer).
  /// Looks the label up again, once, and says which it was:
  ///  - ExitSuccess: the adapter still answers; the failure was the
  ///    target's own, and the adapter is kept;
  ///  - ExitUnreachable, "the debugger restarted": the label is published
  ///    again by a new debugger; Get() returns the new adapter, so the
  ///    caller may repeat its call once;
  ///  - ExitUnknownLabel, "LABEL was withdrawn": the debugger answers but
  ///    no longer publishes the label;
  ///  - ExitUnreachable with the no-factory reason: the debugger is gone.
  /// Whatever it says, the values of the failed call are not answers.
  Diagnosis Lost();

  /// Frees the adapter, if any; the next Get() looks the label up again.
  void Reset();

  const std::string &Label() const { return label; }

  /// True while an adapter is held: Get() makes no lookup, and after Lost()
  /// a restarted debugger's CPU was found again.
  bool Holds() const { return adapter != nullptr; }

private:
  /// Looks the label up; null with the reason when nothing is found.
  AdapterPtr LookUp(Diagnosis &why) const;

  const std::string label;
  const Ice::PropertiesPtr properties;
  AdapterPtr adapter;
  // The type the adapter reported when it was found: a later 0 from a CPU
  // that had another type means the call did not reach it.
  int knownType = 0;
};

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_CPUHANDLE_H
