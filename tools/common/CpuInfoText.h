// SPDX-License-Identifier: MIT
// What a tool shows about one CPU (karvel info, gdb's monitor info): the
// facts asked of its adapter and the three ways they are printed.
#ifndef KARVEL_TOOLS_COMMON_CPUINFOTEXT_H
#define KARVEL_TOOLS_COMMON_CPUINFOTEXT_H

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>

#include <string>

namespace KarvelTool {

/// The answers of one CPU about itself.
struct CpuFacts {
  std::string label;
  /// False when the adapter handed out no CpuInfo: the processor fields
  /// below are then 0 and not shown.
  bool described = false;
  int processorId = 0;
  Karvel::ProcessorIdFields fields;
  int processorType = 0;
  int targetType = 0;
  int siliconRevision = 0;
  bool simulator = false;
};

/// Asks `adapter` for its facts (its CpuInfo, type, silicon revision and
/// simulator flag). `label` stands in when the CpuInfo gives no label.
/// These calls report no status: a caller that may have lost the CPU checks
/// that before printing them.
CpuFacts ReadCpuFacts(Orvo::Mek::Wexen::TargetAdapter &adapter,
                      const std::string &label);

enum class CpuInfoStyle {
  Lines,   ///< one "name:  value" line per fact, aligned
  OneLine, ///< every fact on one line, for shells and logs
  Json,    ///< one JSON object and a line feed
};

/// `facts` printed in `style`; every style ends in a line feed.
std::string CpuInfoText(const CpuFacts &facts, CpuInfoStyle style);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_CPUINFOTEXT_H
