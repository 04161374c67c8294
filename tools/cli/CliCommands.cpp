// SPDX-License-Identifier: MIT
#include "CliCommands.h"

#include "CpuInfoText.h"
#include "ExitCodes.h"
#include "RawUnits.h"
#include "ToolApp.h"
#include "ToolConfig.h"
#include "Transfer.h"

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
#include <vector>

namespace KarvelCli {
namespace {

using KarvelTool::JsonString;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr std::size_t WordsPerLine = 4;

std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string Hex(int value) { return Hex(static_cast<std::uint32_t>(value)); }

std::string Unsigned(int value) {
  return std::to_string(static_cast<std::uint32_t>(value));
}

CommandResult Done() { return CommandResult(); }

CommandResult FileError(const std::string &message) {
  return Failure(KarvelTool::ExitFileError, message);
}

CommandResult Info(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  const KarvelTool::CpuFacts facts =
      KarvelTool::ReadCpuFacts(adapter, arguments.label);
  // These calls report no status: a failed one answers 0 or false, which
  // the client's GetType never does for a live CPU. Asked again after the
  // others, so that none of them can have failed unseen.
  if (facts.targetType == 0 || adapter.GetType() == 0)
    return CallFailed("query of the target type", -1);
  const KarvelTool::CpuInfoStyle style =
      arguments.json     ? KarvelTool::CpuInfoStyle::Json
      : settings.oneLine ? KarvelTool::CpuInfoStyle::OneLine
                         : KarvelTool::CpuInfoStyle::Lines;
  out << KarvelTool::CpuInfoText(facts, style);
  return Done();
}

// The target type, which sizes every transfer; 0 means the call failed.
bool TargetType(TargetAdapter &adapter, int &type, CommandResult &failure) {
  type = adapter.GetType();
  if (type != 0)
    return true;
  failure = CallFailed("query of the target type", -1);
  return false;
}

CommandResult WrapRefused(const Arguments &arguments, std::uint64_t units) {
  return Failure(KarvelTool::ExitUsage,
                 std::to_string(units) + " unit(s) from " +
                     Hex(arguments.address) +
                     " run past 0xffffffff; give --wrap to go on at address 0");
}

// A transfer of `units`; `overlap` lets a long one keep several calls in
// flight (dump, restore, verify: their results go to a file, whole).
TransferRequest Request(const Arguments &arguments, int type,
                        std::uint64_t units, const CommandSettings &settings,
                        bool overlap = false) {
  TransferRequest request;
  request.type = type;
  request.address = arguments.address;
  request.units = units;
  request.page = arguments.page;
  request.messageBytes = settings.messageBytes;
  request.progress = settings.progress;
  request.interrupt = settings.interrupt;
  if (overlap && settings.lanes &&
      units > 2ull * ChunkUnits(type, settings.messageBytes))
    request.lanes = settings.lanes();
  if (settings.say)
    request.smaller = [&settings](std::uint32_t refused, std::uint32_t) {
      settings.say(std::to_string(refused) +
                   " bytes in one message are more than the debugger's "
                   "Ice.MessageSizeMax admits; going on in smaller calls "
                   "(raise it in the debugger's configuration, or lower it "
                   "in " +
                   std::string(KarvelTool::ConfigFileName) +
                   ", to skip this step)");
    };
  return request;
}

CommandResult Interrupted() { return Failure(ExitInterrupted, "interrupted"); }

CommandResult Failed(const char *verb, const Arguments &arguments,
                     const TransferFailure &failure) {
  if (failure.interrupted)
    return Interrupted();
  CommandResult result =
      CallFailed(std::string(verb) + " of " + std::to_string(failure.units) +
                     " units at " + Hex(failure.address),
                 failure.status);
  // Output streams as calls succeed: after the first, a repeat would
  // print or write some of it twice.
  result.repeatable = failure.address == arguments.address;
  return result;
}

// Prints words as they arrive: lines of four, each after its address, or
// one line in all after the first address.
class HexPrinter {
public:
  HexPrinter(std::ostream &out, int address, int type, bool oneLine)
      : out(out), address(static_cast<std::uint32_t>(address)),
        unitsPerWord(Karvel::UnitsPerWord(type)), oneLine(oneLine) {}
  void Print(const std::vector<int> &words, std::uint32_t units) {
    const std::size_t used = (units + unitsPerWord - 1) / unitsPerWord;
    for (std::size_t i = 0; i < used && i < words.size(); ++i, ++count) {
      const bool lineStart =
          count == 0 || (!oneLine && count % WordsPerLine == 0);
      if (lineStart) {
        if (count != 0)
          out << "\n";
        out << Hex(address + static_cast<std::uint32_t>(count) * unitsPerWord)
            << ":";
      }
      out << " " << Hex(static_cast<std::uint32_t>(words[i])).substr(2);
    }
  }
  void End() {
    if (count != 0)
      out << "\n";
  }

private:
  std::ostream &out;
  const std::uint32_t address;
  const std::uint32_t unitsPerWord;
  const bool oneLine;
  std::uint64_t count = 0;
};

// Prints the bytes of memory as xxd does: 16 a line in columns of `width`
// bytes, each column a little-endian value, then the bytes as ASCII.
class BytePrinter {
public:
  BytePrinter(std::ostream &out, int address, std::uint32_t unitSize,
              unsigned width, bool oneLine)
      : out(out), address(static_cast<std::uint32_t>(address)),
        unitSize(unitSize), width(width), oneLine(oneLine) {}
  void Print(const std::string &bytes) {
    pending += bytes;
    if (oneLine)
      return;
    std::size_t at = 0;
    for (; pending.size() - at >= BytesPerLine; at += BytesPerLine)
      Line(pending.substr(at, BytesPerLine));
    pending.erase(0, at);
  }
  void End() {
    if (!pending.empty())
      Line(pending);
    pending.clear();
  }

private:
  static constexpr std::size_t BytesPerLine = 16;

  void Line(const std::string &bytes) {
    out << Hex(address + static_cast<std::uint32_t>(offset / unitSize)) << ":";
    std::string ascii;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < bytes.size(); at += width, ++columns) {
      std::uint32_t value = 0;
      for (std::size_t b = std::min<std::size_t>(width, bytes.size() - at);
           b-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
      out << " " << Hex(value, static_cast<int>(2 * width)).substr(2);
    }
    for (const char c : bytes)
      ascii += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    // A short last line keeps the ASCII column where the others have it.
    const std::size_t full = oneLine ? columns : BytesPerLine / width;
    out << std::string((full - columns) * (2 * width + 1), ' ') << "  " << ascii
        << "\n";
    offset += bytes.size();
  }

  std::ostream &out;
  const std::uint32_t address;
  const std::uint32_t unitSize;
  const unsigned width;
  const bool oneLine;
  std::string pending;
  std::uint64_t offset = 0;
};

// The values of `width` bytes each, for JSON.
void AppendValues(const std::string &bytes, unsigned width, bool &first,
                  std::ostream &out) {
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    std::uint32_t value = 0;
    for (std::size_t b = std::min<std::size_t>(width, bytes.size() - at);
         b-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    out << (first ? "" : ",") << value;
    first = false;
  }
}

CommandResult Read(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  // The client sizes the word array by its own target type.
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  if (!arguments.wrap && Wraps(arguments.address, arguments.length))
    return WrapRefused(arguments, arguments.length);
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  const TransferRequest request =
      Request(arguments, type, arguments.length, settings);
  TransferFailure failure;
  std::string error;
  // JSON leaves all or nothing; a dump streams, as a long one should.
  std::ostringstream held;
  std::ostream &target = arguments.json ? held : out;
  HexPrinter words(target, arguments.address, type, settings.oneLine);
  BytePrinter bytes(target, arguments.address, unitSize, arguments.width,
                    settings.oneLine);
  bool first = true;
  if (arguments.json) {
    held << "{\"address\":" << Unsigned(arguments.address)
         << ",\"page\":" << arguments.page << ",\"length\":" << arguments.length
         << ",\"unitSize\":" << unitSize;
    if (arguments.width != 0)
      held << ",\"width\":" << arguments.width << ",\"values\":[";
    else
      held << ",\"words\":[";
  }
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(type);
  std::string raw;
  const bool ok = ReadMemory(
      adapter, request,
      [&](const std::vector<int> &chunk, std::uint32_t units) {
        if (arguments.width != 0) {
          raw.clear();
          KarvelTool::AppendUnitBytes(chunk, units, unitSize, raw);
          if (arguments.json)
            AppendValues(raw, arguments.width, first, held);
          else
            bytes.Print(raw);
          return std::string();
        }
        if (!arguments.json) {
          words.Print(chunk, units);
          return std::string();
        }
        const std::size_t used = (units + unitsPerWord - 1) / unitsPerWord;
        for (std::size_t i = 0; i < used && i < chunk.size(); ++i) {
          held << (first ? "" : ",") << Unsigned(chunk[i]);
          first = false;
        }
        return std::string();
      },
      failure, error);
  if (!ok) {
    // Only what arrived whole is shown; nothing of the failed call.
    if (!arguments.json) {
      words.End();
      if (arguments.width != 0)
        bytes.End();
    }
    CommandResult result = Failed("read", arguments, failure);
    result.repeatable = result.repeatable || arguments.json;
    return result;
  }
  if (arguments.json) {
    out << held.str() << "]}\n";
  } else if (arguments.width != 0) {
    bytes.End();
  } else {
    words.End();
  }
  return Done();
}

// Writes `units` units from the words `source` fills, after the checks every
// write makes; `verb` names it in messages.
CommandResult WriteUnits(const char *verb, const Arguments &arguments,
                         TargetAdapter &adapter, int type, std::uint64_t units,
                         const WordSource &source,
                         const CommandSettings &settings) {
  if (!arguments.wrap && Wraps(arguments.address, units))
    return WrapRefused(arguments, units);
  TransferFailure failure;
  std::string error;
  const bool ok =
      WriteMemory(adapter, Request(arguments, type, units, settings, true),
                  source, failure, error);
  if (!error.empty())
    return FileError(error);
  if (!ok) {
    CommandResult result = Failed(verb, arguments, failure);
    // Writing the same units again changes nothing that was not asked for.
    result.repeatable = !failure.interrupted;
    return result;
  }
  return Done();
}

void Located(std::ostream &out, const Arguments &arguments) {
  out << "\"address\":" << Unsigned(arguments.address)
      << ",\"page\":" << arguments.page;
}

CommandResult Write(const Arguments &arguments, TargetAdapter &adapter,
                    std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(type);
  const std::uint64_t units = arguments.words.size() * unitsPerWord;
  const CommandResult result = WriteUnits(
      "write", arguments, adapter, type, units,
      [&](std::vector<int> &words, std::uint32_t, std::uint64_t offset) {
        std::size_t next = offset / unitsPerWord;
        for (int &word : words)
          word = next < arguments.words.size() ? arguments.words[next++] : 0;
        return std::string();
      },
      settings);
  if (result.exitCode != 0 || result.linkFailed)
    return result;
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"words\":" << arguments.words.size() << ",\"units\":" << units
        << "}\n";
    return Done();
  }
  out << "wrote " << arguments.words.size() << " word(s), " << units
      << " unit(s), at " << Hex(arguments.address) << " page " << arguments.page
      << "\n";
  return Done();
}

CommandResult Fill(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  const auto value = static_cast<std::uint32_t>(arguments.fillValue);
  const std::uint32_t bits = 8 * unitSize;
  const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  // A unit's value as unsigned or as signed, like every other number here.
  const bool fits =
      bits == 32 || value <= mask ||
      (arguments.fillValue < 0 &&
       arguments.fillValue >= -static_cast<int>(1u << (bits - 1)));
  if (!fits)
    return Failure(KarvelTool::ExitUsage,
                   "VALUE " + Hex(value) + " does not fit a " +
                       std::to_string(unitSize) + "-byte unit");
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < 4 / unitSize; ++i)
    word |= (value & mask) << (i * bits);
  const CommandResult result = WriteUnits(
      "write", arguments, adapter, type, arguments.length,
      [&](std::vector<int> &words, std::uint32_t, std::uint64_t) {
        std::fill(words.begin(), words.end(), static_cast<int>(word));
        return std::string();
      },
      settings);
  if (result.exitCode != 0 || result.linkFailed)
    return result;
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << arguments.length << ",\"value\":" << (value & mask)
        << "}\n";
    return Done();
  }
  out << "filled " << arguments.length << " unit(s) at "
      << Hex(arguments.address) << " page " << arguments.page << " with "
      << Hex(value & mask, static_cast<int>(2 * unitSize)) << "\n";
  return Done();
}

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
  std::string bytes;
  std::uint64_t written = 0;
  const bool ok = ReadMemory(
      adapter, Request(arguments, type, arguments.length, settings, true),
      [&](const std::vector<int> &words, std::uint32_t units) {
        bytes.clear();
        KarvelTool::AppendUnitBytes(words, units, Karvel::UnitSize(type),
                                    bytes);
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

// The whole of a raw file, read to its end: the size a file system reports
// is not always what a read gives (/proc, pipes).
CommandResult ReadRawFile(const std::string &fileName, std::uint32_t unitSize,
                          std::string &bytes) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file)
    return FileError("cannot read " + fileName + ": " + std::strerror(errno));
  // In blocks: a character at a time cost a quarter of a restore's time.
  bytes.clear();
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
  std::string bytes;
  std::uint64_t compared = 0; // bytes
  std::uint64_t firstDifference = expected.size();
  const bool ok = ReadMemory(
      adapter, Request(arguments, type, units, settings, true),
      [&](const std::vector<int> &words, std::uint32_t chunkUnits) {
        bytes.clear();
        KarvelTool::AppendUnitBytes(words, chunkUnits, unitSize, bytes);
        const auto mismatch = std::mismatch(bytes.begin(), bytes.end(),
                                            expected.begin() + compared);
        if (mismatch.first != bytes.end()) {
          firstDifference = compared + static_cast<std::uint64_t>(
                                           mismatch.first - bytes.begin());
          return std::string("differs");
        }
        compared += bytes.size();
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

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edits (insert, delete, replace) that turn one name into the other.
std::size_t Distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names of the known tables the CPU knows that differ from `name` only in
// case, or else by one edit: what the user probably meant.
std::vector<std::string> CloseNames(TargetAdapter &adapter,
                                    const std::string &name) {
  std::vector<std::string> sameCase, close;
  for (const std::string &known : KnownRegisterNames()) {
    if (known == name)
      continue;
    if (Lower(known) == Lower(name))
      sameCase.push_back(known);
    else if (Distance(Lower(known), Lower(name)) <= 1)
      close.push_back(known);
  }
  std::vector<std::string> hints = sameCase.empty() ? close : sameCase;
  std::vector<std::string> known;
  for (const std::string &hint : hints) {
    int id = 0;
    // A few are a hint; more would be a listing (karvel regs).
    if (known.size() < 3 && adapter.GetRegisterId(hint.c_str(), &id) == 0)
      known.push_back(hint);
  }
  return known;
}

CommandResult Reg(const Arguments &arguments, TargetAdapter &adapter,
                  std::ostream &out, const CommandSettings &) {
  const std::string &name = arguments.registerName;
  int id = 0;
  int status = adapter.GetRegisterId(name.c_str(), &id);
  if (status != 0) {
    CommandResult result = CallFailed("lookup of register " + name, status);
    const std::vector<std::string> hints = CloseNames(adapter, name);
    for (std::size_t i = 0; i < hints.size(); ++i)
      result.hint += (i == 0                  ? "did you mean "
                      : i + 1 == hints.size() ? " or "
                                              : ", ") +
                     hints[i];
    if (!result.hint.empty())
      result.hint += "? (karvel regs lists them)";
    return result;
  }
  if (arguments.writeRegister) {
    status = adapter.RegisterWrite(id, arguments.registerValue);
    if (status != 0)
      return CallFailed("write of register " + name, status);
  }
  int value = 0;
  status = adapter.RegisterRead(id, &value);
  if (status != 0)
    return CallFailed("read of register " + name, status);
  if (arguments.json)
    out << "{\"register\":" << JsonString(name)
        << ",\"value\":" << Unsigned(value) << ",\"signed\":" << value << "}\n";
  else
    out << name << " = " << Hex(value) << " (" << value << ")\n";
  return Done();
}

CommandResult Regs(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  std::vector<std::pair<std::string, int>> found;
  for (const std::string &name : KnownRegisterNames()) {
    int id = 0;
    if (adapter.GetRegisterId(name.c_str(), &id) == 0)
      found.emplace_back(name, id);
  }
  if (found.empty()) {
    // Nothing found may also be a CPU that is gone.
    if (adapter.GetType() == 0)
      return CallFailed("query of the target type", -1);
    return Failure(KarvelTool::ExitRefused,
                   "the CPU knows none of the register names karvel "
                   "knows (karvel-sim's); ask its debugger for them");
  }
  if (arguments.json) {
    out << "{\"label\":" << JsonString(arguments.label) << ",\"registers\":[";
    for (std::size_t i = 0; i < found.size(); ++i)
      out << (i == 0 ? "" : ",") << "{\"name\":" << JsonString(found[i].first)
          << ",\"id\":" << found[i].second << "}";
    out << "]}\n";
    return Done();
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (settings.oneLine)
      out << (i == 0 ? "" : " ") << found[i].first;
    else
      out << found[i].first << " (id " << found[i].second << ")\n";
  }
  if (settings.oneLine)
    out << "\n";
  return Done();
}

CommandResult RunControl(const Arguments &arguments, TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &) {
  const bool pause = arguments.command == Command::Pause;
  const int status = pause ? adapter.TargetPause() : adapter.TargetResume();
  if (status != 0)
    return CallFailed(pause ? "pause" : "resume", status);
  const char *state = pause ? "paused" : "resumed";
  if (arguments.json)
    out << "{\"label\":" << JsonString(arguments.label) << ",\"state\":\""
        << state << "\"}\n";
  else
    out << arguments.label << ": " << state << "\n";
  return Done();
}

// The name a load sends: a file here goes by its absolute name, since a
// debugger on this machine runs in a directory of its own; a --remote one
// as given, for the debugger's machine to find.
CommandResult FileToLoad(const Arguments &arguments, std::string &file) {
  file = arguments.fileName;
  if (arguments.remoteFile)
    return Done();
  // The host interface reports nothing back for a load, so a file that is
  // not here is refused rather than sent to fail unseen.
  std::error_code failed;
  const std::filesystem::path path(arguments.fileName);
  if (!std::filesystem::is_regular_file(path, failed))
    return FileError("cannot load " + arguments.fileName + ": " +
                     (std::filesystem::exists(path, failed)
                          ? std::string("not a regular file")
                          : std::string(std::strerror(ENOENT))) +
                     " (give --remote for a file on the debugger's machine)");
  const std::filesystem::path absolute =
      std::filesystem::absolute(path, failed).lexically_normal();
  if (!failed)
    file = absolute.string();
  return Done();
}

CommandResult Load(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out) {
  std::string file;
  const CommandResult refused = FileToLoad(arguments, file);
  if (refused.exitCode != 0)
    return refused;
  adapter.LoadOutFile(file.c_str());
  if (arguments.json)
    out << "{\"label\":" << JsonString(arguments.label)
        << ",\"load\":" << JsonString(file) << ",\"requested\":true}\n";
  else
    out << arguments.label << ": load of " << file
        << " requested (the debugger reports no outcome)\n";
  return Done();
}

CommandResult Map(const Arguments &arguments, TargetAdapter &adapter,
                  std::ostream &out, const CommandSettings &) {
  const int status = adapter.ModifyMemoryMap(arguments.first, arguments.second);
  if (status != 0)
    return CallFailed("memory map change", status);
  if (arguments.json)
    out << "{\"label\":" << JsonString(arguments.label)
        << ",\"first\":" << Unsigned(arguments.first)
        << ",\"second\":" << Unsigned(arguments.second) << "}\n";
  else
    out << arguments.label << ": memory map changed (" << Hex(arguments.first)
        << ", " << Hex(arguments.second) << ")\n";
  return Done();
}

} // namespace

const std::vector<std::string> &KnownRegisterNames() {
  // karvel-sim's table, in id order.
  static const std::vector<std::string> names = {
      "PC", "SP", "R0", "R1",  "R2",  "R3",  "R4",  "R5",  "R6",
      "R7", "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};
  return names;
}

CommandResult TargetRefused(const std::string &what, int status) {
  return Failure(KarvelTool::ExitRefused, what + " failed (status " +
                                              std::to_string(status) +
                                              "): the target refused it");
}

CommandResult CallFailed(const std::string &what, int status) {
  CommandResult result = TargetRefused(what, status);
  result.linkFailed = status == -1;
  result.failedCall = what;
  return result;
}

CommandResult RunCommand(const Arguments &arguments, TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings) {
  switch (arguments.command) {
  case Command::Info:
    return Info(arguments, adapter, out, settings);
  case Command::Read:
    return Read(arguments, adapter, out, settings);
  case Command::Write:
    return Write(arguments, adapter, out, settings);
  case Command::Fill:
    return Fill(arguments, adapter, out, settings);
  case Command::Reg:
    return Reg(arguments, adapter, out, settings);
  case Command::Regs:
    return Regs(arguments, adapter, out, settings);
  case Command::Pause:
  case Command::Resume:
    return RunControl(arguments, adapter, out, settings);
  case Command::Load:
    return Load(arguments, adapter, out);
  case Command::Map:
    return Map(arguments, adapter, out, settings);
  case Command::Dump:
    return Dump(arguments, adapter, out, settings);
  case Command::Restore:
    return Restore(arguments, adapter, out, settings);
  case Command::Verify:
    return Verify(arguments, adapter, out, settings);
  case Command::List:
  case Command::Shell:
    break;
  }
  return Failure(KarvelTool::ExitUsage, "this command runs without a CPU");
}

} // namespace KarvelCli
