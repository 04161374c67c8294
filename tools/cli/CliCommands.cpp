#include "CliCommands.h"

#include <Karvel/TargetRules.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace KarvelCli {
namespace {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr std::size_t WordsPerLine = 4;
// Far beyond what one Ice message carries; only guards the allocation.
constexpr std::uint32_t MaxTransferBytes = 64u << 20;

std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string Hex(int value) { return Hex(static_cast<std::uint32_t>(value)); }

bool Failed(const std::string &what, int status, std::string &error) {
  error = what + " failed (status " + std::to_string(status) + ")";
  return false;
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

bool Info(const Arguments &arguments, TargetAdapter &adapter, std::ostream &out,
          std::string &error) {
  CpuInfo *info = nullptr;
  adapter.GetCpuInfo(&info);
  if (!info) {
    error = "CPU " + arguments.label + " gave no CPU description";
    return false;
  }
  const int id = info->GetProcessorID();
  const Karvel::ProcessorIdFields fields = Karvel::DecomposeProcessorId(id);
  out << "label:            " << Label(*info) << "\n"
      << "processor id:     " << Hex(id) << " (high " << fields.high
      << ", middle " << Hex(static_cast<std::uint32_t>(fields.middle), 3)
      << ", low " << fields.low << ")\n"
      << "processor type:   " << info->GetProcessorType() << "\n"
      << "target type:      " << adapter.GetType() << "\n"
      << "silicon revision: " << adapter.GetSiliconRevision() << "\n"
      << "simulator:        " << (adapter.IsSimulator() ? "yes" : "no") << "\n";
  return true;
}

void Dump(const std::vector<int> &words, int address, int type,
          std::ostream &out) {
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(type);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i % WordsPerLine == 0) {
      if (i != 0)
        out << "\n";
      const std::uint32_t lineAddress =
          static_cast<std::uint32_t>(address) +
          static_cast<std::uint32_t>(i) * unitsPerWord;
      out << Hex(lineAddress) << ":";
    }
    out << " " << Hex(static_cast<std::uint32_t>(words[i])).substr(2);
  }
  out << "\n";
}

bool Read(const Arguments &arguments, TargetAdapter &adapter, std::ostream &out,
          std::string &error) {
  // The client sizes the word array by its own target type.
  const int type = adapter.GetType();
  const std::uint32_t bytes = Karvel::TransferSize(type, arguments.length);
  if (bytes > MaxTransferBytes) {
    error =
        "read of " + std::to_string(arguments.length) + " units is too large";
    return false;
  }
  std::vector<int> words(bytes / 4, 0);
  const int status = adapter.MemoryRead(words.data(), arguments.address,
                                        arguments.length, arguments.page);
  if (status != 0)
    return Failed("read of " + std::to_string(arguments.length) + " units at " +
                      Hex(arguments.address),
                  status, error);
  Dump(words, arguments.address, type, out);
  return true;
}

bool Write(const Arguments &arguments, TargetAdapter &adapter,
           std::ostream &out, std::string &error) {
  const std::uint32_t unitsPerWord = Karvel::UnitsPerWord(adapter.GetType());
  const int length = static_cast<int>(arguments.words.size() * unitsPerWord);
  std::vector<int> words = arguments.words;
  const int status = adapter.MemoryWrite(words.data(), arguments.address,
                                         length, arguments.page);
  if (status != 0)
    return Failed("write at " + Hex(arguments.address), status, error);
  out << "wrote " << words.size() << " word(s), " << length << " unit(s), at "
      << Hex(arguments.address) << " page " << arguments.page << "\n";
  return true;
}

bool Reg(const Arguments &arguments, TargetAdapter &adapter, std::ostream &out,
         std::string &error) {
  const std::string &name = arguments.registerName;
  int id = 0;
  int status = adapter.GetRegisterId(name.c_str(), &id);
  if (status != 0)
    return Failed("lookup of register " + name, status, error);
  if (arguments.writeRegister) {
    status = adapter.RegisterWrite(id, arguments.registerValue);
    if (status != 0)
      return Failed("write of register " + name, status, error);
  }
  int value = 0;
  status = adapter.RegisterRead(id, &value);
  if (status != 0)
    return Failed("read of register " + name, status, error);
  out << name << " = " << Hex(value) << " (" << value << ")\n";
  return true;
}

bool RunControl(const Arguments &arguments, TargetAdapter &adapter,
                std::ostream &out, std::string &error) {
  const bool pause = arguments.command == Command::Pause;
  const int status = pause ? adapter.TargetPause() : adapter.TargetResume();
  if (status != 0)
    return Failed(pause ? "pause" : "resume", status, error);
  out << arguments.label << ": " << (pause ? "paused" : "resumed") << "\n";
  return true;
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

bool Load(const Arguments &arguments, TargetAdapter &adapter,
          std::ostream &out) {
  const std::string file = FileToSend(arguments.fileName);
  // The host interface reports nothing back for a load.
  adapter.LoadOutFile(file.c_str());
  out << arguments.label << ": load of " << file << " requested\n";
  return true;
}

bool Map(const Arguments &arguments, TargetAdapter &adapter, std::ostream &out,
         std::string &error) {
  const int status = adapter.ModifyMemoryMap(arguments.first, arguments.second);
  if (status != 0)
    return Failed("memory map change", status, error);
  out << arguments.label << ": memory map changed (" << Hex(arguments.first)
      << ", " << Hex(arguments.second) << ")\n";
  return true;
}

} // namespace

bool RunCommand(const Arguments &arguments, TargetAdapter &adapter,
                std::ostream &out, std::string &error) {
  switch (arguments.command) {
  case Command::Info:
    return Info(arguments, adapter, out, error);
  case Command::Read:
    return Read(arguments, adapter, out, error);
  case Command::Write:
    return Write(arguments, adapter, out, error);
  case Command::Reg:
    return Reg(arguments, adapter, out, error);
  case Command::Pause:
  case Command::Resume:
    return RunControl(arguments, adapter, out, error);
  case Command::Load:
    return Load(arguments, adapter, out);
  case Command::Map:
    return Map(arguments, adapter, out, error);
  }
  return false;
}

} // namespace KarvelCli
