#include "boundary/ProcessorId.h"

#include <cstdint>

namespace Karvel {

ProcessorIdFields DecomposeProcessorId(int id) {
  const std::uint32_t bits = static_cast<std::uint32_t>(id);
  ProcessorIdFields fields;
  fields.high = static_cast<int>((bits >> 22) & 0x3FF);
  fields.middle = static_cast<int>((bits >> 10) & 0xFFF);
  fields.low = static_cast<int>((bits >> 3) & 0x7F);
  return fields;
}

int RebuildProcessorId(const ProcessorIdFields &fields) {
  const std::uint32_t bits = (static_cast<std::uint32_t>(fields.high) << 22) +
                             (static_cast<std::uint32_t>(fields.middle) << 10) +
                             (static_cast<std::uint32_t>(fields.low) << 3);
  return static_cast<int>(bits);
}

} // namespace Karvel
