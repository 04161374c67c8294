// SPDX-License-Identifier: MIT
#include "server/TransferSize.h"

#include <limits>

namespace Karvel {

std::optional<std::uint32_t> CheckedTransferSize(int typeCode, int length) {
  const std::int64_t bytes =
      static_cast<std::int64_t>(length) * UnitSize(typeCode);
  // Below the range too: a negative length that large wraps to a huge size.
  if (bytes > std::numeric_limits<std::int32_t>::max() ||
      bytes < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return TransferSize(typeCode, length);
}

} // namespace Karvel
