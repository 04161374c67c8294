#include "boundary/TransferSize.h"

#include <cstdint>
#include <limits>

namespace Karvel {

std::uint32_t UnitSize(int typeCode) {
  const std::uint32_t divisor = typeCode < 10000 ? 100 : 1000;
  const std::uint32_t family = static_cast<std::uint32_t>(typeCode) / divisor;
  switch (family) {
  case 93:
  case 97:
    return 4;
  case 86:
  case 87:
  case 88:
    return 2;
  default:
    return 1;
  }
}

std::uint32_t TransferSize(int typeCode, int length) {
  std::uint32_t bytes = static_cast<std::uint32_t>(length) * UnitSize(typeCode);
  if (static_cast<std::int32_t>(bytes) < 4)
    bytes = 4;
  if (bytes % 4 != 0)
    bytes = (bytes + 3u) & ~3u;
  return bytes;
}

std::optional<std::uint32_t> CheckedTransferSize(int typeCode, int length) {
  const std::int64_t bytes =
      static_cast<std::int64_t>(length) * UnitSize(typeCode);
  if (bytes > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return TransferSize(typeCode, length);
}

} // namespace Karvel
