// Registers as gdb sees them: a target description (built in, or a user's
// own file) numbers them, and each number's name becomes the CPU's register
// id through GetRegisterId, asked once per name and connection.
#ifndef KARVEL_TOOLS_GDBSERVER_REGISTERMAP_H
#define KARVEL_TOOLS_GDBSERVER_REGISTERMAP_H

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KarvelGdb {

struct RegisterSlot {
  std::string name;
  std::uint32_t bits = 32;
  /// Read when the CPU does not know the name, instead of 'x' digits: only
  /// for a register the description needs and no CPU is expected to have.
  bool hasStandIn = false;
  int standIn = 0;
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
/// without a CPSR, so one the CPU does not have reads as 0 (ARM state).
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

/// One connection's view of the registers: ids cached, values as gdb's
/// little-endian hex, 'x' digits for a register the CPU does not know.
class RegisterFile {
public:
  RegisterFile(Orvo::Mek::Wexen::TargetAdapter &cpu,
               const TargetDescription &description);

  /// False when the description has no register `number`.
  bool Read(std::uint64_t number, std::string &hex);
  /// 0, EINVAL for an unknown number or a value of the wrong size, EIO when
  /// the CPU does not know the register or refuses the write.
  int Write(std::uint64_t number, const std::string &bytes);
  /// Every register in number order, as the 'g' packet carries them.
  std::string ReadAll();
  /// The 'G' packet: skips registers whose digits are all 'x'.
  int WriteAll(const std::string &hex);

private:
  /// The CPU's id for `slot`, or -1 when it does not know the name.
  int Id(const RegisterSlot &slot);

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const TargetDescription &description;
  std::map<std::string, int> ids;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_REGISTERMAP_H
