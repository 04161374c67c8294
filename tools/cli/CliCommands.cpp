#include "CliCommands.h"

#include "ExitCodes.h"
#include "RawUnits.h"
#include "ToolApp.h"
#include "Transfer.h"

#include <Karvel/TargetRules.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  return CommandResult{KarvelTool::ExitFileError, message};
}

std::string Label(CpuInfo &info) {
  // The host contract leaves the length open: grow until the label fits.
  for (std::uint32_t size = 260; size <= (1u << 16); size *= 2) {
    std::vector<char> buffer(size, '\0');
    if (info.GetLabel(buffer.data(), size) == 0)
      return buffer.data();
  }
  return "";
}

CommandResult Info(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  CpuInfo *info = nullptr;
  adapter.GetCpuInfo(&info);
  if (!info)
    return CommandResult{KarvelTool::ExitRefused,
                         "the CPU gave no CPU description"};
  const int id = info->GetProcessorID();
  const Karvel::ProcessorIdFields fields = Karvel::DecomposeProcessorId(id);
  const std::string label = Label(*info);
  const int processorType = info->GetProcessorType();
  const int type = adapter.GetType();
  const int revision = adapter.GetSiliconRevision();
  const bool simulator = adapter.IsSimulator();
  if (arguments.json) {
    out << "{\"label\":" << JsonString(label) << ",\"processorId\":" << id
        << ",\"high\":" << fields.high << ",\"middle\":" << fields.middle
        << ",\"low\":" << fields.low << ",\"processorType\":" << processorType
        << ",\"targetType\":" << type
        << ",\"unitSize\":" << Karvel::UnitSize(type)
        << ",\"siliconRevision\":" << revision
        << ",\"simulator\":" << (simulator ? "true" : "false") << "}\n";
    return Done();
  }
  const std::string idText = Hex(id) + " (high " + std::to_string(fields.high) +
                             ", middle " +
                             Hex(static_cast<std::uint32_t>(fields.middle), 3) +
                             ", low " + std::to_string(fields.low) + ")";
  if (settings.oneLine) {
    out << "label " << label << ", processor id " << idText
        << ", processor type " << processorType << ", target type " << type
        << ", silicon revision " << revision << ", simulator "
        << (simulator ? "yes" : "no") << "\n";
    return Done();
  }
  out << "label:            " << label << "\n"
      << "processor id:     " << idText << "\n"
      << "processor type:   " << processorType << "\n"
      << "target type:      " << type << "\n"
      << "silicon revision: " << revision << "\n"
      << "simulator:        " << (simulator ? "yes" : "no") << "\n";
  return Done();
}

TransferRequest Request(const Arguments &arguments, int type,
                        std::uint64_t units, const CommandSettings &settings) {
  TransferRequest request;
  request.type = type;
  request.address = arguments.address;
  request.units = units;
  request.page = arguments.page;
  request.messageBytes = settings.messageBytes;
  request.progress = settings.progress;
  return request;
}

CommandResult Failed(const char *verb, const TransferFailure &failure,
                     const CommandSettings &settings) {
  return settings.explain(
      std::string(verb) + " of " + std::to_string(failure.units) +
          " units at " + Hex(failure.address),
      failure.status, failure.fitsInParts ? failure.bytes : 0);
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
  void End() { out << "\n"; }

private:
  std::ostream &out;
  const std::uint32_t address;
  const std::uint32_t unitsPerWord;
  const bool oneLine;
  std::uint64_t count = 0;
};

CommandResult Read(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  // The client sizes the word array by its own target type.
  const int type = adapter.GetType();
  const TransferRequest request =
      Request(arguments, type, arguments.length, settings);
  TransferFailure failure;
  std::string error;
  // JSON leaves all or nothing; a dump streams, as a long one should.
  std::ostringstream held;
  std::ostream &target = arguments.json ? held : out;
  HexPrinter printer(target, arguments.address, type, settings.oneLine);
  bool first = true;
  if (arguments.json)
    held << "{\"address\":" << Unsigned(arguments.address)
         << ",\"page\":" << arguments.page << ",\"length\":" << arguments.length
         << ",\"unitSize\":" << Karvel::UnitSize(type) << ",\"words\":[";
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(type);
  const bool ok = ReadMemory(
      adapter, request,
      [&](const std::vector<int> &words, std::uint32_t units) {
        if (!arguments.json) {
          printer.Print(words, units);
          return std::string();
        }
        const std::size_t used = (units + unitsPerWord - 1) / unitsPerWord;
        for (std::size_t i = 0; i < used && i < words.size(); ++i) {
          held << (first ? "" : ",") << Unsigned(words[i]);
          first = false;
        }
        return std::string();
      },
      failure, error);
  if (!ok) {
    if (!arguments.json && failure.address != arguments.address)
      printer.End();
    return Failed("read", failure, settings);
  }
  if (arguments.json)
    out << held.str() << "]}\n";
  else
    printer.End();
  return Done();
}

CommandResult Write(const Arguments &arguments, TargetAdapter &adapter,
                    std::ostream &out, const CommandSettings &settings) {
  const int type = adapter.GetType();
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(type);
  const std::uint64_t units = arguments.words.size() * unitsPerWord;
  std::size_t next = 0;
  TransferFailure failure;
  std::string error;
  const bool ok = WriteMemory(
      adapter, Request(arguments, type, units, settings),
      [&](std::vector<int> &words, std::uint32_t) {
        for (int &word : words)
          word = arguments.words[next++];
        return std::string();
      },
      failure, error);
  if (!ok)
    return Failed("write", failure, settings);
  out << "wrote " << arguments.words.size() << " word(s), " << units
      << " unit(s), at " << Hex(arguments.address) << " page " << arguments.page
      << "\n";
  return Done();
}

CommandResult Dump(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out, const CommandSettings &settings) {
  const int type = adapter.GetType();
  std::ofstream file(arguments.fileName, std::ios::binary | std::ios::trunc);
  if (!file)
    return FileError("cannot write " + arguments.fileName + ": " +
                     std::strerror(errno));
  TransferFailure failure;
  std::string error;
  std::string bytes;
  const bool ok = ReadMemory(
      adapter, Request(arguments, type, arguments.length, settings),
      [&](const std::vector<int> &words, std::uint32_t units) {
        bytes.clear();
        KarvelTool::AppendUnitBytes(words, units, Karvel::UnitSize(type),
                                    bytes);
        if (!file.write(bytes.data(),
                        static_cast<std::streamsize>(bytes.size())))
          return "cannot write " + arguments.fileName + ": " +
                 std::strerror(errno);
        return std::string();
      },
      failure, error);
  if (!error.empty())
    return FileError(error);
  if (!ok)
    return Failed("read", failure, settings);
  file.close();
  if (!file)
    return FileError("cannot write " + arguments.fileName);
  const std::uint64_t size =
      static_cast<std::uint64_t>(arguments.length) * Karvel::UnitSize(type);
  out << "dumped " << arguments.length << " unit(s), " << size
      << " byte(s), from " << Hex(arguments.address) << " page "
      << arguments.page << " to " << arguments.fileName << "\n";
  return Done();
}

CommandResult Restore(const Arguments &arguments, TargetAdapter &adapter,
                      std::ostream &out, const CommandSettings &settings) {
  const int type = adapter.GetType();
  const std::uint32_t unitSize = Karvel::UnitSize(type);
  std::ifstream file(arguments.fileName, std::ios::binary);
  std::error_code failedSize;
  const std::uintmax_t size =
      std::filesystem::file_size(arguments.fileName, failedSize);
  if (!file || failedSize)
    return FileError(
        "cannot read " + arguments.fileName + ": " +
        (failedSize ? failedSize.message() : std::strerror(errno)));
  if (size == 0 || size % unitSize != 0)
    return FileError(arguments.fileName + " holds " + std::to_string(size) +
                     " bytes, not a whole number of " +
                     std::to_string(unitSize) + "-byte units");
  const std::uint64_t units = size / unitSize;
  if (units > 0xFFFFFFFFull)
    return FileError(arguments.fileName +
                     " is larger than a 32-bit address space of units");
  std::vector<char> bytes;
  TransferFailure failure;
  std::string error;
  const bool ok = WriteMemory(
      adapter, Request(arguments, type, units, settings),
      [&](std::vector<int> &words, std::uint32_t chunkUnits) {
        bytes.resize(static_cast<std::size_t>(chunkUnits) * unitSize);
        if (!file.read(bytes.data(),
                       static_cast<std::streamsize>(bytes.size())))
          return "cannot read " + arguments.fileName;
        KarvelTool::UnitBytesToWords(bytes.data(), bytes.size(), words);
        return std::string();
      },
      failure, error);
  if (!error.empty())
    return FileError(error);
  if (!ok)
    return Failed("write", failure, settings);
  out << "restored " << units << " unit(s), " << size << " byte(s), from "
      << arguments.fileName << " at " << Hex(arguments.address) << " page "
      << arguments.page << "\n";
  return Done();
}

CommandResult Reg(const Arguments &arguments, TargetAdapter &adapter,
                  std::ostream &out, const CommandSettings &settings) {
  const std::string &name = arguments.registerName;
  int id = 0;
  int status = adapter.GetRegisterId(name.c_str(), &id);
  if (status != 0)
    return settings.explain("lookup of register " + name, status, 0);
  if (arguments.writeRegister) {
    status = adapter.RegisterWrite(id, arguments.registerValue);
    if (status != 0)
      return settings.explain("write of register " + name, status, 0);
  }
  int value = 0;
  status = adapter.RegisterRead(id, &value);
  if (status != 0)
    return settings.explain("read of register " + name, status, 0);
  if (arguments.json)
    out << "{\"register\":" << JsonString(name)
        << ",\"value\":" << Unsigned(value) << ",\"signed\":" << value << "}\n";
  else
    out << name << " = " << Hex(value) << " (" << value << ")\n";
  return Done();
}

CommandResult RunControl(const Arguments &arguments, TargetAdapter &adapter,
                         std::ostream &out, const CommandSettings &settings) {
  const bool pause = arguments.command == Command::Pause;
  const int status = pause ? adapter.TargetPause() : adapter.TargetResume();
  if (status != 0)
    return settings.explain(pause ? "pause" : "resume", status, 0);
  out << arguments.label << ": " << (pause ? "paused" : "resumed") << "\n";
  return Done();
}

// A debugger on this machine runs in a directory of its own, so a relative
// name of a file that is here is sent as an absolute one. Anything else goes
// as given: it may name a file on the debugger's machine.
std::string FileToSend(const std::string &fileName) {
  std::error_code failed;
  const std::filesystem::path path(fileName);
  if (path.is_absolute() || !std::filesystem::exists(path, failed))
    return fileName;
  const std::filesystem::path absolute =
      std::filesystem::absolute(path, failed);
  return failed ? fileName : absolute.lexically_normal().string();
}

CommandResult Load(const Arguments &arguments, TargetAdapter &adapter,
                   std::ostream &out) {
  const std::string file = FileToSend(arguments.fileName);
  // The host interface reports nothing back for a load.
  adapter.LoadOutFile(file.c_str());
  out << arguments.label << ": load of " << file << " requested\n";
  return Done();
}

CommandResult Map(const Arguments &arguments, TargetAdapter &adapter,
                  std::ostream &out, const CommandSettings &settings) {
  const int status = adapter.ModifyMemoryMap(arguments.first, arguments.second);
  if (status != 0)
    return settings.explain("memory map change", status, 0);
  out << arguments.label << ": memory map changed (" << Hex(arguments.first)
      << ", " << Hex(arguments.second) << ")\n";
  return Done();
}

} // namespace

CommandResult TargetRefused(const std::string &what, int status,
                            std::uint32_t) {
  return CommandResult{KarvelTool::ExitRefused, what + " failed (status " +
                                                    std::to_string(status) +
                                                    "): the target refused it"};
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
  case Command::Reg:
    return Reg(arguments, adapter, out, settings);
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
  case Command::Shell:
    break;
  }
  return CommandResult{KarvelTool::ExitUsage,
                       "shell runs only from the command line"};
}

} // namespace KarvelCli
