// SPDX-License-Identifier: MIT
// dump, restore and verify: a CPU's memory against a file, in chunks.
#include "cli/FileCommands.h"

#include "cli/CommandSupport.h"

#include "cli/Transfer.h"
#include "common/CpuInfoText.h"
#include "common/ExitCodes.h"
#include "common/RawUnits.h"
#include "common/RegisterTable.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace KarvelCli {

using KarvelTool::JsonString;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

namespace {

std::string PartialName(const std::string &fileName) {
  return fileName + ".partial";
}

// Where a dump writes until it is complete: FILE.partial, renamed at the
// end, so that an interrupted dump never passes for a whole one. A FILE
// that is no regular file (a pipe, /dev/stdout) is written directly.
std::string DumpTarget(const std::string &fileName) {
  std::error_code failed;
  const auto status = std::filesystem::status(fileName, failed);
  if (std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status))
    return fileName;
  return PartialName(fileName);
}

} // namespace

CommandResult Dump(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  if (!arguments.wrap && Wraps(arguments.address, arguments.length))
    return WrapRefused(arguments, arguments.length);
  const std::string target = DumpTarget(arguments.fileName);
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  if (!file)
    return FileError("cannot write " + target + ": " + std::strerror(errno));
  TransferFailure failure;
  std::string error;
  std::string scratch;
  std::uint64_t written = 0;
  const bool ok = ReadMemory(
      adapter, Request(arguments, type, arguments.length, settings, true),
      [&](const std::vector<int> &words, std::uint32_t units) {
        const std::string_view bytes = KarvelTool::UnitBytes(
            words, units, Karvel::UnitSize(type), scratch);
        if (!file.write(bytes.data(),
                        static_cast<std::streamsize>(bytes.size())))
          return "cannot write " + target + ": " + std::strerror(errno);
        written += bytes.size();
        return std::string();
      },
      failure, error);
  file.close();
  const bool partial = target != arguments.fileName;
  std::error_code ignored;
  if (!error.empty() || !ok) {
    // Nothing read, nothing kept; a part is kept under a name that says so.
    if (partial && written == 0)
      std::filesystem::remove(target, ignored);
    CommandResult result =
        !error.empty() ? FileError(error) : Failed("read", arguments, failure);
    if (partial && written != 0)
      result.error += "; the " + std::to_string(written) +
                      " byte(s) read before are in " + target;
    return result;
  }
  if (!file)
    return FileError("cannot write " + target);
  if (partial) {
    std::error_code renameFailed;
    std::filesystem::rename(target, arguments.fileName, renameFailed);
    if (renameFailed)
      return FileError("cannot rename " + target + " to " + arguments.fileName +
                       ": " + renameFailed.message());
  }
  const std::uint64_t size =
      static_cast<std::uint64_t>(arguments.length) * Karvel::UnitSize(type);
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << arguments.length << ",\"bytes\":" << size
        << ",\"file\":" << JsonString(arguments.fileName) << "}\n";
    return Done();
  }
  out << "dumped " << arguments.length << " unit(s), " << size
      << " byte(s), from " << Hex(arguments.address) << " page "
      << arguments.page << " to " << arguments.fileName << "\n";
  return Done();
}

namespace {

// A file larger than this still reads, growing its string as it goes: a
// size the file system reports is only a hint (/proc, pipes), and a wrong
// one must not reserve the memory of a whole address space.
constexpr std::uintmax_t MaxReservedFileBytes = 1ull << 32;

// The whole of a raw file, read to its end: the size a file system reports
// is not always what a read gives (/proc, pipes).
CommandResult ReadRawFile(const std::string &fileName, std::uint32_t unitSize,
                          std::string &bytes) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file)
    return FileError("cannot read " + fileName + ": " + std::strerror(errno));
  // In blocks: a character at a time cost a quarter of a restore's time.
  bytes.clear();
  // Room for what the file system reports, so that the string does not
  // grow (and copy itself) block by block: a 16 MiB file faulted in 31 MiB.
  std::error_code sizeUnknown;
  const std::uintmax_t reported =
      std::filesystem::file_size(fileName, sizeUnknown);
  if (!sizeUnknown && reported <= MaxReservedFileBytes)
    bytes.reserve(static_cast<std::size_t>(reported));
  std::vector<char> block(1 << 20);
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) ||
         file.gcount() > 0)
    bytes.append(block.data(), static_cast<std::size_t>(file.gcount()));
  if (file.bad())
    return FileError("cannot read " + fileName + ": " + std::strerror(errno));
  if (bytes.empty() || bytes.size() % unitSize != 0)
    return FileError(fileName + " holds " + std::to_string(bytes.size()) +
                     " bytes, not a whole number of " +
                     std::to_string(unitSize) + "-byte units");
  if (bytes.size() / unitSize > 0xFFFFFFFFull)
    return FileError(fileName +
                     " is larger than a 32-bit address space of units");
  return Done();
}

// The target's type, then the whole of the file the command names, in
// whole units of that type: what restore and verify both start from.
CommandResult TypeAndFile(const Arguments &arguments, TargetAdapter &adapter,
                          int &type, std::string &bytes) {
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  return ReadRawFile(arguments.fileName, Karvel::UnitSize(type), bytes);
}

} // namespace

CommandResult Restore(const Arguments &arguments, TargetAdapter &adapter,
                      std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  std::string bytes;
  const CommandResult unready = TypeAndFile(arguments, adapter, type, bytes);
  if (unready.exitCode != 0)
    return unready;
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  const std::uint64_t units = bytes.size() / unitSize;
  const CommandResult result = WriteUnits(
      "write", arguments, adapter, type, units,
      [&](std::vector<int> &words, std::uint32_t chunkUnits,
          std::uint64_t offset) {
        const std::size_t size =
            static_cast<std::size_t>(chunkUnits) * unitSize;
        KarvelTool::UnitBytesToWords(bytes.data() + offset * unitSize, size,
                                     words);
        return std::string();
      },
      settings);
  if (result.exitCode != 0 || result.linkFailed)
    return result;
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << units << ",\"bytes\":" << bytes.size()
        << ",\"file\":" << JsonString(arguments.fileName) << "}\n";
    return Done();
  }
  out << "restored " << units << " unit(s), " << bytes.size()
      << " byte(s), from " << arguments.fileName << " at "
      << Hex(arguments.address) << " page " << arguments.page << "\n";
  return Done();
}

namespace {} // namespace

CommandResult Verify(const Arguments &arguments, TargetAdapter &adapter,
                     std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  std::string expected;
  const CommandResult unready = TypeAndFile(arguments, adapter, type, expected);
  if (unready.exitCode != 0)
    return unready;
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  const std::uint64_t units = expected.size() / unitSize;
  if (!arguments.wrap && Wraps(arguments.address, units))
    return WrapRefused(arguments, units);
  TransferFailure failure;
  std::string error;
  std::string scratch;
  std::string bytes;          // the chunk that differs, kept past the transfer
  std::uint64_t compared = 0; // bytes
  std::uint64_t firstDifference = expected.size();
  const bool ok = ReadMemory(
      adapter, Request(arguments, type, units, settings, true),
      [&](const std::vector<int> &words, std::uint32_t chunkUnits) {
        const std::string_view chunk =
            KarvelTool::UnitBytes(words, chunkUnits, unitSize, scratch);
        const auto mismatch = std::mismatch(chunk.begin(), chunk.end(),
                                            expected.begin() + compared);
        if (mismatch.first != chunk.end()) {
          firstDifference = compared + static_cast<std::uint64_t>(
                                           mismatch.first - chunk.begin());
          bytes.assign(chunk);
          return std::string("differs");
        }
        compared += chunk.size();
        return std::string();
      },
      failure, error);
  if (!ok && error.empty())
    return Failed("read", arguments, failure);
  const bool same = firstDifference == expected.size();
  const std::uint64_t unit = firstDifference / unitSize;
  const std::uint32_t at = static_cast<std::uint32_t>(arguments.address) +
                           static_cast<std::uint32_t>(unit);
  std::uint32_t fileValue = 0;
  std::uint32_t targetValue = 0;
  if (!same)
    for (std::uint32_t b = unitSize; b-- > 0;) {
      const std::size_t inChunk = unit * unitSize - compared + b;
      fileValue = fileValue << 8 |
                  static_cast<unsigned char>(expected[unit * unitSize + b]);
      targetValue =
          targetValue << 8 | static_cast<unsigned char>(bytes[inChunk]);
    }
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << units
        << ",\"file\":" << JsonString(arguments.fileName)
        << ",\"match\":" << (same ? "true" : "false");
    if (!same)
      out << ",\"firstDifference\":" << at << ",\"fileValue\":" << fileValue
          << ",\"targetValue\":" << targetValue;
    out << "}\n";
  } else if (same) {
    out << "verified " << units << " unit(s) from " << Hex(arguments.address)
        << " page " << arguments.page << ": they match " << arguments.fileName
        << "\n";
  }
  if (same)
    return Done();
  // A difference is an answer, and also the status scripts test.
  CommandResult result = Failure(
      KarvelTool::ExitFileError,
      "memory at " + Hex(at) + " page " + std::to_string(arguments.page) +
          " holds " + Hex(targetValue, static_cast<int>(2 * unitSize)) + ", " +
          arguments.fileName + " " +
          Hex(fileValue, static_cast<int>(2 * unitSize)) + " (unit " +
          std::to_string(unit) + " of it)");
  result.answered = arguments.json;
  return result;
}

namespace {} // namespace

} // namespace KarvelCli
