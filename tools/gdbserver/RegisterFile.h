// SPDX-License-Identifier: MIT
// Registers as gdb sees them: each number of the target description names
// a register, whose CPU id comes from GetRegisterId, asked once per name and
// connection.
#ifndef KARVEL_TOOLS_GDBSERVER_REGISTERFILE_H
#define KARVEL_TOOLS_GDBSERVER_REGISTERFILE_H

#include "gdbserver/TargetDescription.h"

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KarvelGdb {

/// One connection's view of the registers: ids cached, values as gdb's
/// little-endian hex, 'x' digits for a register the CPU does not know
/// unless the architecture needs it, in which case it is faked.
class RegisterFile {
public:
  RegisterFile(Orvo::Mek::Wexen::TargetAdapter &cpu,
               const TargetDescription &description);

  /// False when the description has no register `number`.
  bool Read(std::uint64_t number, std::string &hex);
  /// 0, EINVAL for an unknown number or a value of the wrong size, EIO when
  /// the CPU does not know the (not faked) register or refuses the write.
  int Write(std::uint64_t number, const std::string &bytes);
  /// Every register in number order, as the 'g' packet carries them.
  std::string ReadAll();
  /// The 'G' packet: skips registers whose digits are all 'x'.
  int WriteAll(const std::string &hex);

  /// The described registers that are faked, in number order.
  std::vector<std::string> FakedNames();

private:
  /// The CPU's id for `slot`, or -1 when it does not know the name.
  int Id(const RegisterSlot &slot);
  /// A faked register's bytes: the last written, zeros before.
  std::string FakedValue(std::uint64_t number, const RegisterSlot &slot);

  Orvo::Mek::Wexen::TargetAdapter &cpu;
  const TargetDescription &description;
  std::map<std::string, int> ids;
  std::map<std::uint64_t, std::string> faked;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_REGISTERFILE_H
