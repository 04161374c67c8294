// SPDX-License-Identifier: MIT
// The target description gdb reads: the built-in one or a user's own file,
// and the registers it numbers in gdb's remote numbering.
#ifndef KARVEL_TOOLS_GDBSERVER_TARGETDESCRIPTION_H
#define KARVEL_TOOLS_GDBSERVER_TARGETDESCRIPTION_H

#include <cstdint>
#include <map>
#include <string>

namespace KarvelGdb {

struct RegisterSlot {
  std::string name;
  std::uint32_t bits = 32;
  /// In the architecture's core feature, which gdb's model cannot do
  /// without: one the CPU does not know is faked (reads 0 until written,
  /// and a write stays in the bridge), so that gdb still writes the rest.
  bool required = false;
};

/// The documents served through qXfer:features:read, by annex, and the
/// registers they number, in gdb's remote numbering.
struct TargetDescription {
  std::map<std::string, std::string> annexes; ///< "target.xml" and includes
  std::map<std::uint64_t, RegisterSlot> registers;
};

/// The built-in description: a 32-bit "arm" target, which every
/// gdb-multiarch knows, whose core feature carries the CPU's own register
/// names (gdb matches them without regard to case) and whose other
/// registers sit in a feature of their own. gdb's arm model cannot do
/// without any core register (a CPSR of 0 is ARM state).
TargetDescription BuiltInDescription();

/// Reads `path` and every file it includes from its folder. False with a
/// message in `error` when a file cannot be read or names no register.
bool LoadDescription(const std::string &path, TargetDescription &description,
                     std::string &error);

/// The registers of `xml` (and of the `includes` it names), numbered as
/// gdb numbers them: in document order, or from a "regnum" attribute on.
std::map<std::uint64_t, RegisterSlot>
DescribedRegisters(const std::string &xml,
                   const std::map<std::string, std::string> &includes);

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_TARGETDESCRIPTION_H
