// SPDX-License-Identifier: MIT
// read, write and fill: memory shown and changed from the command line.
#include "cli/MemoryCommands.h"

#include "cli/CommandSupport.h"

#include "cli/Transfer.h"
#include "common/CpuInfoText.h"
#include "common/ExitCodes.h"
#include "common/Numbers.h"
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
#include <vector>

namespace KarvelCli {

using KarvelTool::JsonString;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

namespace {

// Counts words, not addresses: with 2 units to a word, each full line starts 8 addresses after the
// one before.
constexpr std::size_t WordsPerLine = 4;

// Prints words as they arrive: lines of four, each after its address, or
// one line in all after the first address.
class HexPrinter {
public:
  // The address is held unsigned, so that adding offsets to one in the upper half of the range
  // wraps instead of overflowing a signed int.
  HexPrinter(std::ostream &out, int address, int type, bool oneLine)
      : out(out), address(static_cast<std::uint32_t>(address)),
        unitsPerWord(Karvel::UnitsPerWord(type)), oneLine(oneLine) {}
  // Takes one chunk of a read. The running count carries over from call to call, so line breaks do
  // not depend on how the read was split. A chunk that ends inside a word must be the last, since
  // addresses advance by whole words.
  void Print(const std::vector<int> &words, std::uint32_t units) {
    // Rounds up so that a partly used last word is shown: 5 units at 2 per word give (5 + 1) / 2 =
    // 3 words.
    const std::size_t used = (units + unitsPerWord - 1) / unitsPerWord;
    for (std::size_t i = 0; i < used && i < words.size(); ++i, ++count) {
      const bool lineStart =
          count == 0 || (!oneLine && count % WordsPerLine == 0);
      if (lineStart) {
        if (count != 0)
          out << "\n";
        // The arithmetic is modulo 2^32, so a dump that wraps goes on from address 0. With 4 units
        // per word, the second line of a dump at 0xfffffff0 is labelled 0.
        out << Hex(address + static_cast<std::uint32_t>(count) * unitsPerWord)
            << ":";
      }
      out << " " << Hex(static_cast<std::uint32_t>(words[i])).substr(2);
    }
  }
  // Ends the line still open; a read that delivered nothing leaves no blank line. The count is not
  // reset, so a second call would add another newline.
  void End() {
    if (count != 0)
      out << "\n";
  }

private:
  std::ostream &out;
  const std::uint32_t address;
  const std::uint32_t unitsPerWord;
  const bool oneLine;
  // Words printed over all chunks so far; both the line breaks and the line addresses derive from
  // it.
  std::uint64_t count = 0;
};

// Prints the bytes of memory as xxd does: 16 a line in columns of `width`
// bytes, each column a little-endian value, then the bytes as ASCII.
class BytePrinter {
public:
  // A width of 0 is accepted, because Read builds this printer for word dumps too. Line steps and
  // divides by the width, so nothing may be passed to Print in that case.
  BytePrinter(std::ostream &out, int address, std::uint32_t unitSize,
              unsigned width, bool oneLine)
      : out(out), address(static_cast<std::uint32_t>(address)),
        unitSize(unitSize), width(width), oneLine(oneLine) {}
  // Chunks need not end on a line boundary: after 20 bytes one line is printed and 4 bytes wait in
  // `pending` for the next call. In one-line mode everything waits for End, so memory use grows
  // with the read.
  void Print(const std::string &bytes) {
    pending += bytes;
    if (oneLine)
      return;
    std::size_t at = 0;
    // The subtraction cannot go below zero, as `at` advances by 16 only when at least 16 bytes
    // remain.
    for (; pending.size() - at >= BytesPerLine; at += BytesPerLine)
      Line(pending.substr(at, BytesPerLine));
    // Printed bytes are dropped once after the loop, which spares moving the rest for each line.
    pending.erase(0, at);
  }
  // Prints the short last line, or the whole dump in one-line mode. Without this call those bytes
  // would never appear.
  void End() {
    if (!pending.empty())
      Line(pending);
    pending.clear();
  }

private:
  // Widths of 1, 2 and 4 divide this evenly, so no column is split between two lines.
  static constexpr std::size_t BytesPerLine = 16;

  // `offset` counts bytes while addresses count units, hence the division: with 2-byte units the
  // second line is at byte 16, which is address + 8.
  void Line(const std::string &bytes) {
    out << Hex(address + static_cast<std::uint32_t>(offset / unitSize)) << ":";
    std::string ascii;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < bytes.size(); at += width, ++columns) {
      std::uint32_t value = 0;
      // Goes from the highest byte down, so bytes 34 12 become 0x12 and then 0x1234. The test
      // comes before the decrement, which lets the unsigned index reach 0 and stop. A short last
      // column takes only the bytes left. The value has 32 bits, so the width must not exceed 4.
      for (std::size_t b = std::min<std::size_t>(width, bytes.size() - at);
           b-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
      out << " " << Hex(value, static_cast<int>(2 * width)).substr(2);
    }
    // isprint is undefined for negative values, which a plain char of 0x80 or more may have; the
    // cast avoids that.
    for (const char c : bytes)
      ascii += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    // A short last line keeps the ASCII column where the others have it.
    const std::size_t full = oneLine ? columns : BytesPerLine / width;
    // Each missing column is a space and two digits per byte. At width 2, a last line of 5 bytes
    // has 3 of 8 columns and gets 5 * 5 = 25 spaces. In one-line mode `full` equals `columns`,
    // since a long line would otherwise take the unsigned difference below zero.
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
  // `first` belongs to the caller, so the commas run on across chunks. No bytes are carried
  // between calls: a chunk that is not a multiple of `width` ends in a shorter value. Bytes 01 02
  // 03 at width 2 give 513,3.
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    std::uint32_t value = 0;
    for (std::size_t b = std::min<std::size_t>(width, bytes.size() - at);
         b-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    out << (first ? "" : ",") << value;
    first = false;
  }
}

} // namespace

CommandResult Read(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  // The client sizes the word array by its own target type.
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  // Refused before any output or transfer, unless the user allowed wrapping.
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
  // Both printers are built, but the callback feeds at most one; ending the other prints nothing.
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
          // The buffer is reused between chunks and must be emptied, because the next call appends
          // to it.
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
      // Closes the open line, or prints the bytes still waiting for a full one, before the failure
      // is returned.
      words.End();
      if (arguments.width != 0)
        bytes.End();
    }
    CommandResult result = Failed("read", arguments, failure);
    // A failed JSON read has put nothing into `out`, so running it again cannot duplicate output.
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

namespace {

// A value as the user wrote it, for messages: signed ones as given.
std::string ValueText(std::int64_t value) {
  return value < 0 ? std::to_string(value)
                   : Hex(static_cast<std::uint32_t>(value), 2);
}

// The bytes the values of a write or fill stand for, `bytes` each, lowest
// first; a usage failure for a value that does not fit `room` ("a 2-byte
// unit").
CommandResult ValueBytes(const std::vector<std::int64_t> &values,
                         unsigned bytes, const std::string &room,
                         std::string &image) {
  image.clear();
  for (const std::int64_t value : values) {
    // Checked before the cast to 32 bits, which would hide an excess. On failure `image` keeps the
    // values before the bad one, so callers must not use it.
    if (!KarvelTool::FitsBytes(value, bytes))
      return Failure(KarvelTool::ExitUsage,
                     "VALUE " + ValueText(value) + " does not fit " + room);
    image += KarvelTool::ValueBytes(static_cast<std::uint32_t>(value), bytes);
  }
  return Done();
}

std::string UnitRoom(std::uint32_t unitSize) {
  return "a " + std::to_string(unitSize) + "-byte unit";
}

} // namespace

// The whole byte image is built and checked before WriteUnits is called, so a value that does not
// fit stops the command before any of the data is sent.
CommandResult Write(const Arguments &arguments, TargetAdapter &adapter,
                    std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  // Without a width, each value fills exactly one unit.
  const unsigned width = arguments.width != 0 ? arguments.width : unitSize;
  std::string bytes;
  const CommandResult unfit =
      ValueBytes(arguments.values, width,
                 arguments.width != 0
                     ? "--width " + std::to_string(width)
                     : UnitRoom(unitSize) + " (give --width for wider values)",
                 bytes);
  if (unfit.exitCode != 0)
    return unfit;
  // Values narrower than a unit must add up to whole ones: with 2-byte units, three 1-byte values
  // are refused and four make 2 units.
  if (bytes.size() % unitSize != 0)
    return Failure(KarvelTool::ExitUsage,
                   std::to_string(arguments.values.size()) + " value(s) of " +
                       std::to_string(width) + " byte(s) are not whole " +
                       std::to_string(unitSize) + "-byte units");
  const std::uint64_t units = bytes.size() / unitSize;
  const CommandResult result = WriteUnits(
      "write", arguments, adapter, type, units,
      [&](std::vector<int> &words, std::uint32_t chunkUnits,
          std::uint64_t offset) {
        // `offset` is in units, so it is scaled to find the chunk's bytes: offset 256 with 2-byte
        // units starts at byte 512.
        KarvelTool::UnitBytesToWords(
            bytes.data() + offset * unitSize,
            static_cast<std::size_t>(chunkUnits) * unitSize, words);
        return std::string();
      },
      settings);
  // Either sign of trouble returns the result as it is, so no success message follows a lost link.
  if (result.exitCode != 0 || result.linkFailed)
    return result;
  // The 32-bit words of the host interface that carried them.
  const std::uint64_t words = (bytes.size() + 3) / 4;
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << units << ",\"bytes\":" << bytes.size()
        << ",\"words\":" << words << "}\n";
    return Done();
  }
  out << "wrote " << units << " unit(s), " << bytes.size() << " byte(s), at "
      << Hex(arguments.address) << " page " << arguments.page << "\n";
  return Done();
}

CommandResult Fill(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  int type = 0;
  CommandResult failed;
  if (!TargetType(adapter, type, failed))
    return failed;
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  std::string unit;
  const CommandResult unfit =
      ValueBytes({arguments.fillValue}, unitSize, UnitRoom(unitSize), unit);
  if (unfit.exitCode != 0)
    return unfit;
  // Read back from the bytes, so the report shows what a unit holds: -1 in a 2-byte unit is
  // reported as 65535.
  const std::uint32_t value = KarvelTool::BytesValue(unit.data(), unitSize);
  std::string word;
  // Repeats the unit until it fills a 32-bit word: 0x1234 in 2-byte units gives bytes 34 12 34 12,
  // packed as 0x12341234.
  for (std::uint32_t i = 0; i < 4 / unitSize; ++i)
    word += unit;
  const int packed =
      static_cast<int>(KarvelTool::BytesValue(word.data(), word.size()));
  const CommandResult result = WriteUnits(
      "write", arguments, adapter, type, arguments.length,
      [&](std::vector<int> &words, std::uint32_t, std::uint64_t) {
        // Every word is the same, so the chunk's offset does not matter. The vector must arrive
        // already sized, as std::fill adds no elements.
        std::fill(words.begin(), words.end(), packed);
        return std::string();
      },
      settings);
  if (result.exitCode != 0 || result.linkFailed)
    return result;
  if (arguments.json) {
    out << "{";
    Located(out, arguments);
    out << ",\"units\":" << arguments.length << ",\"value\":" << value << "}\n";
    return Done();
  }
  out << "filled " << arguments.length << " unit(s) at "
      << Hex(arguments.address) << " page " << arguments.page << " with "
      << Hex(value, static_cast<int>(2 * unitSize)) << "\n";
  return Done();
}

namespace {} // namespace

} // namespace KarvelCli
