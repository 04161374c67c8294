// SPDX-License-Identifier: MIT
#include "common/Platform.h"

#include <cstdlib>

namespace Karvel {
namespace Platform {
namespace {
// Sends free-space requests to this pointer's function, or to VolumeFreeBytes while it is null,
// and environment lookups to std::getenv.
FreeDiskBytesQuery freeDiskBytesQuery = nullptr;
} // namespace

void SetFreeDiskBytesQuery(FreeDiskBytesQuery query) {
  freeDiskBytesQuery = query;
}

std::optional<std::uint64_t> FreeDiskBytes(const char *directory) {
  // An empty answer stands; VolumeFreeBytes is not tried then.
  if (freeDiskBytesQuery)
    return freeDiskBytesQuery(directory);
  return VolumeFreeBytes(directory);
}

const char *GetEnvironment(const char *name) { return std::getenv(name); }

} // namespace Platform
} // namespace Karvel
