// SPDX-License-Identifier: MIT
#include "common/CpuInfoText.h"

#include "common/ToolApp.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

namespace KarvelTool {
namespace {

using Orvo::Mek::Wexen::CpuInfo;

// Zero-pads to at least `digits` hex digits: 0x2b with 3 gives 0x02b, while a wider value is
// printed in full. A 32-bit value with its prefix and terminator takes at most 11 of the 16 bytes,
// unless `digits` is above 13.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string Label(CpuInfo &info) {
  // The host contract leaves the length open: start at the library's own
  // 260 bytes and grow until the label fits.
  for (std::uint32_t size = 260; size <= (1u << 16); size *= 2) {
    // Tries 260, 520, 1040 and so on up to 33280 bytes; the next doubling, 66560, passes the limit
    // of 65536, so the host is asked at most eight times.
    std::vector<char> buffer(size, '\0');
    // Any nonzero status counts as a label that did not fit, so a host that fails for another
    // reason is asked again at every size.
    if (info.GetLabel(buffer.data(), size) == 0) {
      // Ends the text inside the buffer even if the host filled all of it; the returned string is
      // read up to the first zero byte.
      buffer.back() = '\0';
      return buffer.data();
    }
  }
  // An empty result makes ReadCpuFacts fall back to the label its caller passed.
  return "";
}

std::string IdText(const CpuFacts &facts) {
  // The cast prints a negative id as its 32-bit pattern: -1 becomes 0xffffffff.
  return Hex(static_cast<std::uint32_t>(facts.processorId), 8) + " (high " +
         std::to_string(facts.fields.high) + ", middle " +
         Hex(static_cast<std::uint32_t>(facts.fields.middle), 3) + ", low " +
         std::to_string(facts.fields.low) + ")";
}

std::string TypeText(const CpuFacts &facts) {
  return std::to_string(facts.targetType) + " (" +
         std::to_string(Karvel::UnitSize(facts.targetType)) + "-byte units)";
}

// karvel's read/write count units; gdb and the md/mw commands count bytes.
std::string AddressingText(const CpuFacts &facts) {
  const std::uint32_t unitSize = Karvel::UnitSize(facts.targetType);
  if (unitSize == 1)
    return "unit address = byte address";
  // With 2-byte units, unit address 0x100 is byte address 0x200.
  return "unit address A = byte address " + std::to_string(unitSize) + "*A";
}

const char *YesNo(bool value) { return value ? "yes" : "no"; }

std::string Json(const CpuFacts &facts) {
  std::ostringstream out;
  out << "{\"label\":" << JsonString(facts.label);
  // Without a CpuInfo the processor keys are left out rather than written as 0, so a reader of the
  // JSON has to test for their presence.
  if (facts.described)
    out << ",\"processorId\":" << facts.processorId
        << ",\"high\":" << facts.fields.high
        << ",\"middle\":" << facts.fields.middle
        << ",\"low\":" << facts.fields.low
        << ",\"processorType\":" << facts.processorType;
  out << ",\"targetType\":" << facts.targetType
      << ",\"unitSize\":" << Karvel::UnitSize(facts.targetType)
      << ",\"siliconRevision\":" << facts.siliconRevision
      << ",\"simulator\":" << (facts.simulator ? "true" : "false") << "}\n";
  return out.str();
}

std::string OneLine(const CpuFacts &facts) {
  std::string text = "label " + Printable(facts.label);
  if (facts.described)
    text += ", processor id " + IdText(facts) + ", processor type " +
            std::to_string(facts.processorType);
  return text + ", target type " + TypeText(facts) + ", " +
         AddressingText(facts) + ", silicon revision " +
         std::to_string(facts.siliconRevision) + ", simulator " +
         YesNo(facts.simulator) + "\n";
}

std::string Lines(const CpuFacts &facts) {
  std::string text = "label:            " + Printable(facts.label) + "\n";
  if (facts.described)
    text += "processor id:     " + IdText(facts) + "\n" +
            "processor type:   " + std::to_string(facts.processorType) + "\n";
  return text + "target type:      " + TypeText(facts) + "\n" +
         "addresses:        " + AddressingText(facts) +
         " (read, write and the rest count units; mdw/mdh/mdb, mww/mwh/mwb "
         "and gdb count bytes)\n" +
         "silicon revision: " + std::to_string(facts.siliconRevision) + "\n" +
         "simulator:        " + YesNo(facts.simulator) + "\n";
}

} // namespace

CpuFacts ReadCpuFacts(Orvo::Mek::Wexen::TargetAdapter &adapter,
                      const std::string &label) {
  CpuFacts facts;
  CpuInfo *info = nullptr;
  adapter.GetCpuInfo(&info);
  // When the pointer is still null, the processor fields keep their zero defaults and `described`
  // stays false, which is what the three printers test.
  if (info) {
    facts.described = true;
    facts.processorId = info->GetProcessorID();
    facts.fields = Karvel::DecomposeProcessorId(facts.processorId);
    facts.processorType = info->GetProcessorType();
    facts.label = Label(*info);
  }
  // Covers both an adapter without a CpuInfo and a CpuInfo whose label came back empty.
  if (facts.label.empty())
    facts.label = label;
  facts.targetType = adapter.GetType();
  facts.siliconRevision = adapter.GetSiliconRevision();
  facts.simulator = adapter.IsSimulator();
  return facts;
}

std::string CpuInfoText(const CpuFacts &facts, CpuInfoStyle style) {
  switch (style) {
  case CpuInfoStyle::Json:
    return Json(facts);
  case CpuInfoStyle::OneLine:
    return OneLine(facts);
  case CpuInfoStyle::Lines:
    break;
  }
  // Reached for Lines, and also for a value outside the enumeration.
  return Lines(facts);
}

} // namespace KarvelTool
