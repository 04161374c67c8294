// SPDX-License-Identifier: MIT
// info, reg, regs, pause, resume, load and map: the CPU itself.
#include "cli/TargetCommands.h"

#include "cli/CommandSupport.h"

#include "cli/Transfer.h"
#include "common/CpuInfoText.h"
#include "common/ExitCodes.h"
#include "common/RawUnits.h"
#include "common/RegisterTable.h"
#include "common/Suggestions.h"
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

namespace {} // namespace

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

namespace {

// Names of the known tables the CPU knows that differ from `name` only in
// case, or else by one edit: what the user probably meant.
std::vector<std::string> CloseNames(TargetAdapter &adapter,
                                    const std::string &name) {
  std::vector<std::string> known;
  for (const std::string &hint :
       KarvelTool::CloseNames(name, KnownRegisterNames())) {
    int id = 0;
    // A few are a hint; more would be a listing (karvel regs).
    if (known.size() < 3 && adapter.GetRegisterId(hint.c_str(), &id) == 0)
      known.push_back(hint);
  }
  return known;
}

} // namespace

CommandResult Reg(const Arguments &arguments, TargetAdapter &adapter,
                  std::ostream &out, const CommandSettings &) {
  const std::string &name = arguments.registerName;
  int id = 0;
  int status = adapter.GetRegisterId(name.c_str(), &id);
  if (status != 0) {
    CommandResult result = CallFailed("lookup of register " + name, status);
    result.hint = KarvelTool::DidYouMean(CloseNames(adapter, name));
    if (!result.hint.empty())
      result.hint += " (karvel regs lists them)";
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

namespace {} // namespace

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

namespace {} // namespace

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

namespace {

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

} // namespace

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
    out << KarvelTool::Printable(arguments.label) << ": load of "
        << KarvelTool::Printable(file)
        << " requested (the debugger reports no outcome)\n";
  return Done();
}

namespace {} // namespace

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

namespace {} // namespace

const std::vector<std::string> &KnownRegisterNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int id = 0; KarvelTool::SimRegisterName(id); ++id)
      all.push_back(KarvelTool::SimRegisterName(id));
    return all;
  }();
  return names;
}

} // namespace KarvelCli
