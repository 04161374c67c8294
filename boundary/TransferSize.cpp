#include "boundary/TransferSize.h"

#include <limits>

namespace Karvel {

std::optional<std::uint32_t> CheckedTransferSize(int typeCode, int length) {
  const std::int64_t bytes =
      static_cast<std::int64_t>(length) * UnitSize(typeCode);
  if (bytes > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return TransferSize(typeCode, length);
}

} // namespace Karvel
