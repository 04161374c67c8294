// SPDX-License-Identifier: MIT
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

int TypedMemoryFacet::MemoryWriteAligned(
    MemoryLocation location, int assumedType,
    std::pair<const Ice::Byte *, const Ice::Byte *>,
    std::pair<const int *, const int *> data, int length, int &targetType,
    int &writtenLength, const Ice::Current &) {
  // Aligned where Ice received them, the words reach the host in place.
  return channel->MemoryWriteTyped(location, assumedType, data, length,
                                   targetType, writtenLength);
}

int TypedMemoryFacet::Describe(int &processorId, int &siliconRevision,
                               bool &simulator, std::string &label,
                               const Ice::Current &current) {
  // The channel's own operations, each with its lock and log line: the host
  // sees the calls of the four requests a client would otherwise send.
  channel->GetProcessorID(processorId, current);
  channel->GetSiliconRevision(siliconRevision, current);
  channel->IsSimulator(simulator, current);
  return channel->GetLabel(label, current);
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
