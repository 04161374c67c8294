// SPDX-License-Identifier: MIT
#include "server/TypedMemory.h"

namespace Orvo {
namespace Mek {
namespace Wexen {

void TypedMemoryFacet::MemoryReadTypedAsync(
    MemoryLocation location, int length,
    std::function<void(int, int, const std::pair<const int *, const int *> &,
                       int)>
        response,
    std::function<void(std::exception_ptr)> failure, const Ice::Current &) {
  channel->MemoryReadTypedAsync(location, length, std::move(response),
                                std::move(failure));
}

void TypedMemoryFacet::MemoryWriteTypedAsync(
    MemoryLocation location, int assumedType,
    std::pair<const int *, const int *> data, int length,
    std::function<void(int, int, int)> response,
    std::function<void(std::exception_ptr)> failure, const Ice::Current &) {
  channel->MemoryWriteTypedAsync(location, assumedType, data, length,
                                 std::move(response), std::move(failure));
}

void TypedMemoryFacet::MemoryWriteAlignedAsync(
    MemoryLocation location, int assumedType,
    std::pair<const Ice::Byte *, const Ice::Byte *>,
    std::pair<const int *, const int *> data, int length,
    std::function<void(int, int, int)> response,
    std::function<void(std::exception_ptr)> failure, const Ice::Current &) {
  // Aligned where Ice received them, the words reach the host in place,
  // unless the call has to wait: it then keeps a copy.
  channel->MemoryWriteTypedAsync(location, assumedType, data, length,
                                 std::move(response), std::move(failure));
}

void TypedMemoryFacet::DescribeAsync(
    std::function<void(int, int, int, bool, const std::string &)> response,
    std::function<void(std::exception_ptr)> failure, const Ice::Current &) {
  // One hold of the host's lock for the four answers, or, while another call
  // holds it, the answers the host gave last.
  channel->DescribeAsync(
      [response](int result, const HostDescription &description) {
        response(result, description.processorId, description.siliconRevision,
                 description.simulator, description.label);
      },
      std::move(failure));
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
