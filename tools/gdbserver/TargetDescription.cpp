// SPDX-License-Identifier: MIT
#include "gdbserver/TargetDescription.h"

#include "common/RegisterTable.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace KarvelGdb {

namespace {

void AddFeature(std::string &xml, const char *feature,
                KarvelTool::GdbFeature which) {
  xml += std::string("  <feature name=\"") + feature + "\">\n";
  for (const KarvelTool::RegisterRow &reg : KarvelTool::Registers)
    if (reg.feature == which)
      xml += std::string("    <reg name=\"") + reg.name +
             "\" bitsize=\"32\" type=\"" + reg.gdbType + "\"/>\n";
  xml += "  </feature>\n";
}

std::string Attribute(const std::string &tag, const char *name) {
  const std::regex pattern(std::string("\\b") + name +
                           "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
  std::smatch match;
  if (!std::regex_search(tag, match, pattern))
    return std::string();
  return match[2].matched ? match[2].str() : match[3].str();
}

// gdb's model of an architecture needs every register of its core feature
// ("org.gnu.gdb.arm.core" and the like); the others it can do without.
bool IsCoreFeature(const std::string &feature) {
  const std::string suffix = ".core";
  return feature.size() > suffix.size() &&
         feature.compare(feature.size() - suffix.size(), suffix.size(),
                         suffix) == 0;
}

void CollectRegisters(const std::string &xml,
                      const std::map<std::string, std::string> &includes,
                      const std::string &outerFeature, std::uint64_t &next,
                      std::map<std::uint64_t, RegisterSlot> &registers,
                      int depth) {
  // Includes nest only as deep as a sane description does.
  if (depth > 8)
    return;
  static const std::regex tags(
      R"(<(reg|xi:include|feature)\b[^>]*>|</feature>)");
  std::string feature = outerFeature;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tags);
       it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    if (tag == "</feature>") {
      feature = outerFeature;
      continue;
    }
    if ((*it)[1] == "feature") {
      feature = Attribute(tag, "name");
      continue;
    }
    if ((*it)[1] == "xi:include") {
      const auto included = includes.find(Attribute(tag, "href"));
      if (included != includes.end())
        CollectRegisters(included->second, includes, feature, next, registers,
                         depth + 1);
      continue;
    }
    RegisterSlot slot;
    slot.name = Attribute(tag, "name");
    slot.required = IsCoreFeature(feature);
    const std::string bits = Attribute(tag, "bitsize");
    const std::string regnum = Attribute(tag, "regnum");
    try {
      slot.bits =
          bits.empty() ? 32 : static_cast<std::uint32_t>(std::stoul(bits));
      if (!regnum.empty())
        next = std::stoull(regnum);
    } catch (const std::exception &) {
      continue;
    }
    if (slot.name.empty() || slot.bits == 0 || slot.bits % 8 != 0 ||
        slot.bits > 512)
      continue;
    registers[next++] = slot;
  }
}

bool ReadWholeFile(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return !in.bad();
}

} // namespace

TargetDescription BuiltInDescription() {
  std::string xml = "<?xml version=\"1.0\"?>\n"
                    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                    "<target version=\"1.0\">\n"
                    "  <architecture>arm</architecture>\n";
  AddFeature(xml, "org.gnu.gdb.arm.core", KarvelTool::GdbFeature::Core);
  AddFeature(xml, "org.karvel.cpu", KarvelTool::GdbFeature::Cpu);
  xml += "</target>\n";
  TargetDescription description;
  description.registers = DescribedRegisters(xml, {});
  description.annexes["target.xml"] = std::move(xml);
  return description;
}

std::map<std::uint64_t, RegisterSlot>
DescribedRegisters(const std::string &xml,
                   const std::map<std::string, std::string> &includes) {
  std::map<std::uint64_t, RegisterSlot> registers;
  std::uint64_t next = 0;
  CollectRegisters(xml, includes, std::string(), next, registers, 0);
  return registers;
}

bool LoadDescription(const std::string &path, TargetDescription &description,
                     std::string &error) {
  std::string xml;
  if (!ReadWholeFile(path, xml)) {
    error = "cannot read " + path;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  description.annexes.clear();
  description.annexes["target.xml"] = xml;
  // Included files come from the description's own folder, by plain name.
  static const std::regex include(R"(<xi:include\b[^>]*>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), include);
       it != std::sregex_iterator(); ++it) {
    const std::string href = Attribute(it->str(), "href");
    if (href.empty() || href.find('/') != std::string::npos)
      continue;
    std::string text;
    if (!ReadWholeFile(folder + href, text)) {
      error = "cannot read " + folder + href + ", included by " + path;
      return false;
    }
    description.annexes[href] = text;
  }
  description.registers = DescribedRegisters(xml, description.annexes);
  if (description.registers.empty()) {
    error = path + " describes no register";
    return false;
  }
  return true;
}

} // namespace KarvelGdb
