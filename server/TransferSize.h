// SPDX-License-Identifier: MIT
// The transfer-size rule as the server applies it to lengths from the wire.
#ifndef KARVEL_SERVER_TRANSFERSIZE_H
#define KARVEL_SERVER_TRANSFERSIZE_H

#include <Karvel/TargetRules.h>

#include <cstdint>
#include <optional>

namespace Karvel {

/// TransferSize for lengths that arrive from outside: empty when the length
/// in bytes does not fit a signed 32-bit number, where the wrapping rule would
/// size a buffer smaller than the units the host is told to transfer.
std::optional<std::uint32_t> CheckedTransferSize(int typeCode, int length);

} // namespace Karvel

#endif // KARVEL_SERVER_TRANSFERSIZE_H
