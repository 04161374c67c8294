// SPDX-License-Identifier: MIT
// The "typed" facet of one published CPU: each memory transfer together with
// the type query that sizes it, in one request, through the CPU's channel.
#ifndef KARVEL_SERVER_TYPEDMEMORY_H
#define KARVEL_SERVER_TYPEDMEMORY_H

#include "server/TargetAdapterChannel.h"

#include <Ice/Ice.h>
#include <TypedMemory.h>

#include <memory>
#include <string>
#include <utility>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TypedMemoryFacet : public virtual TypedMemory {
public:
  explicit TypedMemoryFacet(std::shared_ptr<TargetAdapterChannel> channel)
      : channel(std::move(channel)) {}

  int MemoryReadTyped(MemoryLocation location, int length, int &targetType,
                      MemoryWordSeq &data, int &readLength,
                      const Ice::Current &) override;
  int MemoryWriteTyped(MemoryLocation location, int assumedType,
                       std::pair<const int *, const int *> data, int length,
                       int &targetType, int &writtenLength,
                       const Ice::Current &) override;
  int MemoryWriteAligned(
      MemoryLocation location, int assumedType,
      std::pair<const Ice::Byte *, const Ice::Byte *> padding,
      std::pair<const int *, const int *> data, int length, int &targetType,
      int &writtenLength, const Ice::Current &) override;
  int Describe(int &processorId, int &siliconRevision, bool &simulator,
               std::string &label, const Ice::Current &current) override;

private:
  const std::shared_ptr<TargetAdapterChannel> channel;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TYPEDMEMORY_H
