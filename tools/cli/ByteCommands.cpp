// SPDX-License-Identifier: MIT
#include "cli/ByteCommands.h"

#include "cli/CommandSupport.h"
#include "common/ExitCodes.h"
#include "common/Numbers.h"
#include "common/RawUnits.h"
#include "common/UnitMemory.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace KarvelCli {
namespace {

using Orvo::Mek::Wexen::TargetAdapter;

std::string ByteAddress(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx",
                static_cast<unsigned long long>(address));
  return text;
}

// What a failed byte transfer says: outside the CPU's addresses is the
// command line's fault; a refused call may also be a CPU gone.
CommandResult ByteFailure(int error, const std::string &what,
                          std::uint64_t address, std::uint64_t size,
                          std::uint32_t unitSize) {
  if (error == EFAULT)
    return Failure(KarvelTool::ExitUsage,
                   std::to_string(size) + " byte(s) at byte " +
                       ByteAddress(address) + " lie past the CPU's last " +
                       std::to_string(unitSize) + "-byte unit");
  CommandResult result =
      Failure(KarvelTool::ExitRefused, what + " failed: the target refused it");
  result.linkFailed = true;
  result.failedCall = what;
  return result;
}

} // namespace

CommandResult ByteDump(const Arguments &arguments, TargetAdapter &adapter,
                       std::ostream &out, const CommandSettings &) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  KarvelTool::UnitMemory memory(adapter, type);
  const std::uint64_t size =
      static_cast<std::uint64_t>(arguments.count) * arguments.width;
  std::string bytes;
  if (const int error = memory.Read(arguments.byteAddress, size, bytes))
    return ByteFailure(error,
                       "read of " + std::to_string(size) + " bytes at byte " +
                           ByteAddress(arguments.byteAddress),
                       arguments.byteAddress, size, memory.UnitSize());
  if (!arguments.json) {
    out << KarvelTool::ByteDumpLines(arguments.byteAddress, bytes,
                                     arguments.width);
    return Done();
  }
  out << "{\"address\":" << arguments.byteAddress
      << ",\"width\":" << arguments.width << ",\"values\":[";
  for (std::size_t i = 0; i < static_cast<std::size_t>(arguments.count); ++i)
    out << (i == 0 ? "" : ",")
        << KarvelTool::BytesValue(bytes.data() + i * arguments.width,
                                  arguments.width);
  out << "]}\n";
  return Done();
}

CommandResult ByteWrite(const Arguments &arguments, TargetAdapter &adapter,
                        std::ostream &out, const CommandSettings &) {
  if (!KarvelTool::FitsBytes(arguments.fillValue, arguments.width))
    return Failure(KarvelTool::ExitUsage,
                   "VALUE " + std::to_string(arguments.fillValue) +
                       " does not fit " + std::to_string(arguments.width) +
                       " byte(s)");
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  KarvelTool::UnitMemory memory(adapter, type);
  std::string bytes;
  for (std::int64_t i = 0; i < arguments.count; ++i)
    bytes += KarvelTool::ValueBytes(
        static_cast<std::uint32_t>(arguments.fillValue), arguments.width);
  if (const int error = memory.Write(arguments.byteAddress, bytes))
    return ByteFailure(error,
                       "write of " + std::to_string(bytes.size()) +
                           " bytes at byte " +
                           ByteAddress(arguments.byteAddress),
                       arguments.byteAddress, bytes.size(), memory.UnitSize());
  if (arguments.json)
    out << "{\"address\":" << arguments.byteAddress
        << ",\"width\":" << arguments.width << ",\"count\":" << arguments.count
        << ",\"bytes\":" << bytes.size() << "}\n";
  else
    out << "wrote " << bytes.size() << " byte(s) at byte "
        << ByteAddress(arguments.byteAddress) << "\n";
  return Done();
}

} // namespace KarvelCli
