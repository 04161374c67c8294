// SPDX-License-Identifier: MIT
// The one register table of the tools: karvel-sim's CPU answers by it, `karvel
// regs` lists it in karvel-sim's id order, and karvel-gdbserver's built-in
// target description describes it to gdb. A change here reaches all three.
#ifndef KARVEL_TOOLS_COMMON_REGISTERTABLE_H
#define KARVEL_TOOLS_COMMON_REGISTERTABLE_H

#include <cstddef>

namespace KarvelTool {

/// Where gdb finds a register in the built-in description.
enum class GdbFeature {
  Core, ///< gdb's arm core feature, matched by name
  Cpu,  ///< a feature of the CPU's own, for names the core would misread
};

struct RegisterRow {
  const char *name;    ///< as GetRegisterId knows it
  int simId;           ///< karvel-sim's register id; -1: the bridge's alone
  const char *gdbType; ///< the description's type: int, data_ptr, code_ptr
  GdbFeature feature;
};

/// Every register, in the built-in description's order, which numbers them
/// for gdb. R13 and R15 would be taken for sp and pc in gdb's core feature,
/// so they sit apart; CPSR, which gdb's arm model cannot do without, the
/// CPU does not have: the bridge keeps its value (0 is ARM state).
constexpr RegisterRow Registers[] = {
    {"R0", 2, "int", GdbFeature::Core},
    {"R1", 3, "int", GdbFeature::Core},
    {"R2", 4, "int", GdbFeature::Core},
    {"R3", 5, "int", GdbFeature::Core},
    {"R4", 6, "int", GdbFeature::Core},
    {"R5", 7, "int", GdbFeature::Core},
    {"R6", 8, "int", GdbFeature::Core},
    {"R7", 9, "int", GdbFeature::Core},
    {"R8", 10, "int", GdbFeature::Core},
    {"R9", 11, "int", GdbFeature::Core},
    {"R10", 12, "int", GdbFeature::Core},
    {"R11", 13, "int", GdbFeature::Core},
    {"R12", 14, "int", GdbFeature::Core},
    {"SP", 1, "data_ptr", GdbFeature::Core},
    {"R14", 16, "int", GdbFeature::Core},
    {"PC", 0, "code_ptr", GdbFeature::Core},
    {"CPSR", -1, "int", GdbFeature::Core},
    {"R13", 15, "int", GdbFeature::Cpu},
    {"R15", 17, "int", GdbFeature::Cpu},
};

constexpr std::size_t SimRegisterCount() {
  std::size_t count = 0;
  for (const RegisterRow &row : Registers)
    if (row.simId >= 0)
      ++count;
  return count;
}

/// karvel-sim's name for register `id`, null for an id it does not have.
constexpr const char *SimRegisterName(int id) {
  for (const RegisterRow &row : Registers)
    if (row.simId >= 0 && row.simId == id)
      return row.name;
  return nullptr;
}

// karvel-sim's ids run from 0 without a gap, each named once.
constexpr bool SimIdsAreDense() {
  for (std::size_t id = 0; id < SimRegisterCount(); ++id) {
    int named = 0;
    for (const RegisterRow &row : Registers)
      named += row.simId == static_cast<int>(id);
    if (named != 1)
      return false;
  }
  return true;
}
static_assert(SimIdsAreDense(), "karvel-sim's register ids must be 0..N-1");

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_REGISTERTABLE_H
