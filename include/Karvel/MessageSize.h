// SPDX-License-Identifier: MIT
// What "Ice.MessageSizeMax" means to every side: the library's service sizes
// its transfer buffers by it and the tools split their transfers by it, so
// both read the key the same way, an unlimited size included.
#ifndef KARVEL_MESSAGESIZE_H
#define KARVEL_MESSAGESIZE_H

#include <cstdint>

namespace Karvel {

/// The key, in KiB, as Ice reads it; Ice's own default is 1024.
constexpr const char MessageSizeMaxKey[] = "Ice.MessageSizeMax";
constexpr int DefaultMessageSizeMaxKiB = 1024;

/// The bytes for "Ice.MessageSizeMax" = `kib`, or NoMessageSizeLimit for
/// the 0 or less that Ice takes as no limit at all.
constexpr std::uint64_t NoMessageSizeLimit = 0;
constexpr std::uint64_t MessageSizeBytes(int kib) {
  return kib <= 0 ? NoMessageSizeLimit : static_cast<std::uint64_t>(kib) * 1024;
}

} // namespace Karvel

#endif // KARVEL_MESSAGESIZE_H
