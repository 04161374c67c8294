// The size of the word array of a memory transfer, shared by the server
// channel and the client adapter.
#ifndef KARVEL_BOUNDARY_TRANSFERSIZE_H
#define KARVEL_BOUNDARY_TRANSFERSIZE_H

#include <cstdint>
#include <optional>

namespace Karvel {

/// Bytes per target memory unit for a type code: 4 for families 93 and 97,
/// 2 for 86 to 88, else 1. The family is the code's first two digits.
std::uint32_t UnitSize(int typeCode);

/// Bytes of the word array for `length` units: length times the unit size in
/// wrapping 32-bit arithmetic, at least 4, rounded up to a multiple of 4
/// (wrapping to 0 above 4294967292).
std::uint32_t TransferSize(int typeCode, int length);

/// TransferSize for lengths that arrive from outside: empty when the length
/// in bytes does not fit a signed 32-bit number, where the wrapping rule would
/// size a buffer smaller than the units the host is told to transfer.
std::optional<std::uint32_t> CheckedTransferSize(int typeCode, int length);

} // namespace Karvel

#endif // KARVEL_BOUNDARY_TRANSFERSIZE_H
