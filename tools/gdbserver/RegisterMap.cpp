/*
 * Turns a target description into a map from gdb's register numbers to names and widths, then uses
 * that map to move register values between gdb's hex and the CPU. The description is either
 * generated here or loaded from a file with its includes, and both ways end in the same regex
 * scan, so the numbers follow from the XML that is served. The register class keeps references to
 * the CPU and the description, looks names up on first use and caches the ids. Reading or writing
 * all registers walks the map in number order, which fixes the layout of the combined hex string.
 */
#include "RegisterMap.h"

#include "Packet.h"

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

namespace KarvelGdb {

namespace {

// One 32-bit register of the generated XML: its name, also used to ask the CPU for the id, and its
// gdb type.
struct BuiltInRegister {
  const char *name;
  const char *type;
};

// gdb's arm core feature needs r0-r12, sp, lr (or r14), pc and cpsr. The
// CPU's R13 and R15 would be taken for sp and pc there, so they sit apart.
const BuiltInRegister coreRegisters[] = {
    {"R0", "int"},  {"R1", "int"},      {"R2", "int"},  {"R3", "int"},
    {"R4", "int"},  {"R5", "int"},      {"R6", "int"},  {"R7", "int"},
    {"R8", "int"},  {"R9", "int"},      {"R10", "int"}, {"R11", "int"},
    {"R12", "int"}, {"SP", "data_ptr"}, {"R14", "int"}, {"PC", "code_ptr"},
    {"CPSR", "int"}};
// These follow the 17 core registers, numbered 0 to 16, so R13 gets 17 and R15 gets 18. Reordering
// either table changes the numbers gdb uses.
const BuiltInRegister cpuRegisters[] = {{"R13", "int"}, {"R15", "int"}};

template <std::size_t N>
void AddFeature(std::string &xml, const char *feature,
                const BuiltInRegister (&registers)[N]) {
  xml += std::string("  <feature name=\"") + feature + "\">\n";
  for (const BuiltInRegister &reg : registers)
    xml += std::string("    <reg name=\"") + reg.name +
           "\" bitsize=\"32\" type=\"" + reg.type + "\"/>\n";
  xml += "  </feature>\n";
}

// Finds name="value" or name='value' in one tag. Group 2 holds a double-quoted value and group 3 a
// single-quoted one. An absent attribute and an empty one both give an empty string.
std::string Attribute(const std::string &tag, const char *name) {
  const std::regex pattern(std::string("\\b") + name +
                           "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
  std::smatch match;
  if (!std::regex_search(tag, match, pattern))
    return std::string();
  return match[2].matched ? match[2].str() : match[3].str();
}

// Scans `xml` for reg and xi:include tags in document order. `next` is shared by reference with
// the nested calls, so registers after an include continue from where the included text stopped.
// The depth limit also ends includes that form a cycle.
void CollectRegisters(const std::string &xml,
                      const std::map<std::string, std::string> &includes,
                      std::uint64_t &next,
                      std::map<std::uint64_t, RegisterSlot> &registers,
                      int depth) {
  // Includes nest only as deep as a sane description does.
  if (depth > 8)
    return;
  static const std::regex tags(R"(<(reg|xi:include)\b[^>]*>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tags);
       it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    if ((*it)[1] == "xi:include") {
      const auto included = includes.find(Attribute(tag, "href"));
      // An include that is not in the map is passed over and adds no registers.
      if (included != includes.end())
        CollectRegisters(included->second, includes, next, registers,
                         depth + 1);
      continue;
    }
    RegisterSlot slot;
    slot.name = Attribute(tag, "name");
    const std::string bits = Attribute(tag, "bitsize");
    const std::string regnum = Attribute(tag, "regnum");
    try {
      slot.bits =
          bits.empty() ? 32 : static_cast<std::uint32_t>(std::stoul(bits));
      // A regnum moves the counter for this and the following registers: after regnum="25" the
      // next one without the attribute gets 26.
      if (!regnum.empty())
        next = std::stoull(regnum);
    } catch (const std::exception &) {
      // std::stoul and std::stoull throw on text that is no number or is out of range; such a
      // register is left out and the scan goes on.
      continue;
    }
    // Whole bytes only, because Read and Write divide the width by 8 for bytes and by 4 for
    // digits. A skipped register takes no number.
    if (slot.name.empty() || slot.bits == 0 || slot.bits % 8 != 0 ||
        slot.bits > 512)
      continue;
    // A number used twice keeps the later register.
    registers[next++] = slot;
  }
}

// Reads in binary mode so the text stays as it is on disk. An empty file counts as read and gives
// an empty text.
bool ReadWholeFile(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return !in.bad();
}

// Little-endian bytes of `value`, zero-filled up to `bytes`.
std::string ValueBytes(int value, std::size_t bytes) {
  // For example 1 in 4 bytes becomes 01 00 00 00. A wider register has zeros after the fourth
  // byte.
  std::string out(bytes, '\0');
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < bytes && i < 4; ++i)
    out[i] = static_cast<char>(bits >> (8 * i));
  return out;
}

int BytesValue(const std::string &bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]))
             << (8 * i);
  return static_cast<int>(value);
}

} // namespace

TargetDescription BuiltInDescription() {
  std::string xml = "<?xml version=\"1.0\"?>\n"
                    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                    "<target version=\"1.0\">\n"
                    "  <architecture>arm</architecture>\n";
  AddFeature(xml, "org.gnu.gdb.arm.core", coreRegisters);
  AddFeature(xml, "org.karvel.cpu", cpuRegisters);
  xml += "</target>\n";
  TargetDescription description;
  // The registers are read back from the generated XML, so the map cannot differ from what gdb is
  // sent. This has to come before `xml` is moved into the annexes below.
  description.registers = DescribedRegisters(xml, {});
  for (auto &entry : description.registers)
    if (entry.second.name == "CPSR")
      entry.second.hasStandIn = true;
  description.annexes["target.xml"] = std::move(xml);
  return description;
}

std::map<std::uint64_t, RegisterSlot>
DescribedRegisters(const std::string &xml,
                   const std::map<std::string, std::string> &includes) {
  std::map<std::uint64_t, RegisterSlot> registers;
  // Numbering starts at 0 unless the first register carries a regnum.
  std::uint64_t next = 0;
  CollectRegisters(xml, includes, next, registers, 0);
  return registers;
}

// Loads the main file as "target.xml" and its includes under their href, then numbers the
// registers from those texts. `description` is changed as it goes, so after a failure it may be
// partly filled.
bool LoadDescription(const std::string &path, TargetDescription &description,
                     std::string &error) {
  std::string xml;
  if (!ReadWholeFile(path, xml)) {
    error = "cannot read " + path;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  // The slash is kept: "cfg/cpu.xml" gives "cfg/", and a bare file name gives an empty folder,
  // meaning the working directory.
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  description.annexes.clear();
  // A copy, since the loop below still iterates over `xml`.
  description.annexes["target.xml"] = xml;
  // Included files come from the description's own folder, by plain name.
  static const std::regex include(R"(<xi:include\b[^>]*>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), include);
       it != std::sregex_iterator(); ++it) {
    const std::string href = Attribute(it->str(), "href");
    // An href with a slash is not loaded, so it is also missing from the annexes and
    // CollectRegisters passes it over.
    if (href.empty() || href.find('/') != std::string::npos)
      continue;
    std::string text;
    if (!ReadWholeFile(folder + href, text)) {
      error = "cannot read " + folder + href + ", included by " + path;
      return false;
    }
    description.annexes[href] = text;
  }
  // The annexes serve as the include map, as their keys are the href values.
  description.registers = DescribedRegisters(xml, description.annexes);
  if (description.registers.empty()) {
    error = path + " describes no register";
    return false;
  }
  return true;
}

// Only references are stored, so `cpu` and `description` must live longer than this object.
RegisterFile::RegisterFile(Orvo::Mek::Wexen::TargetAdapter &cpu,
                           const TargetDescription &description)
    : cpu(cpu), description(description) {}

int RegisterFile::Id(const RegisterSlot &slot) {
  const auto cached = ids.find(slot.name);
  if (cached != ids.end())
    return cached->second;
  int id = 0;
  if (cpu.GetRegisterId(slot.name.c_str(), &id) != 0)
    id = -1;
  // Failures are stored as -1, so each name costs the CPU one lookup at most.
  ids[slot.name] = id;
  return id;
}

bool RegisterFile::Read(std::uint64_t number, std::string &hex) {
  const auto found = description.registers.find(number);
  if (found == description.registers.end())
    return false;
  const RegisterSlot &slot = found->second;
  const int id = Id(slot);
  int value = slot.standIn;
  if (id < 0 && slot.hasStandIn) {
    hex = ToHex(ValueBytes(value, slot.bits / 8));
    return true;
  }
  if (id < 0 || cpu.RegisterRead(id, &value) != 0) {
    hex.assign(slot.bits / 4, 'x');
    return true;
  }
  hex = ToHex(ValueBytes(value, slot.bits / 8));
  return true;
}

int RegisterFile::Write(std::uint64_t number, const std::string &bytes) {
  const auto found = description.registers.find(number);
  if (found == description.registers.end() ||
      bytes.size() != found->second.bits / 8)
    return EINVAL;
  const int id = Id(found->second);
  if (id < 0 || cpu.RegisterWrite(id, BytesValue(bytes)) != 0)
    return EIO;
  return 0;
}

std::string RegisterFile::ReadAll() {
  std::string all;
  for (const auto &entry : description.registers) {
    std::string hex;
    // The result needs no check because the number comes from the map itself. Each register adds
    // bits / 4 characters, even an unavailable one.
    Read(entry.first, hex);
    all += hex;
  }
  return all;
}

// Walks the same map as ReadAll, so both agree on where each register's digits lie. Registers
// written before an error stay written.
int RegisterFile::WriteAll(const std::string &hex) {
  std::size_t offset = 0;
  for (const auto &entry : description.registers) {
    const std::size_t digits = entry.second.bits / 4;
    if (offset + digits > hex.size())
      return EINVAL;
    const std::string part = hex.substr(offset, digits);
    offset += digits;
    // gdb sends back what it holds, unavailable registers included.
    if (part.find_first_not_of('x') == std::string::npos ||
        Id(entry.second) < 0)
      continue;
    std::string bytes;
    if (!FromHex(part, bytes))
      return EINVAL;
    if (const int error = Write(entry.first, bytes))
      return error;
  }
  // The string must end exactly with the last register; a longer one gives EINVAL after the
  // writes.
  return offset == hex.size() ? 0 : EINVAL;
}

} // namespace KarvelGdb
