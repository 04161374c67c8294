#include "server/TypedMemory.h"

namespace Orvo {
namespace Mek {
namespace Wexen {

int TypedMemoryFacet::MemoryReadTyped(MemoryLocation location, int length,
                                      int &targetType, MemoryWordSeq &data,
                                      int &readLength, const Ice::Current &) {
  return channel->MemoryReadTyped(location, length, targetType, data,
                                  readLength);
}

int TypedMemoryFacet::MemoryWriteTyped(MemoryLocation location, int assumedType,
                                       std::pair<const int *, const int *> data,
                                       int length, int &targetType,
                                       int &writtenLength,
                                       const Ice::Current &) {
  return channel->MemoryWriteTyped(location, assumedType, data, length,
                                   targetType, writtenLength);
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
