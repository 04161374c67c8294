// SPDX-License-Identifier: MIT
// The "typed" facet of one published CPU: each memory transfer together with
// the type query that sizes it, in one request, through the CPU's channel.
#ifndef KARVEL_SERVER_TYPEDMEMORY_H
#define KARVEL_SERVER_TYPEDMEMORY_H

#include "server/TargetAdapterChannel.h"

#include <Ice/Ice.h>
#include <TypedMemory.h>

#include <exception>
#include <functional>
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

  void MemoryReadTypedAsync(
      MemoryLocation location, int length,
      std::function<void(int, int, const std::pair<const int *, const int *> &,
                         int)>
          response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &) override;
  void MemoryWriteTypedAsync(MemoryLocation location, int assumedType,
                             std::pair<const int *, const int *> data,
                             int length,
                             std::function<void(int, int, int)> response,
                             std::function<void(std::exception_ptr)> failure,
                             const Ice::Current &) override;
  void MemoryWriteAlignedAsync(
      MemoryLocation location, int assumedType,
      std::pair<const Ice::Byte *, const Ice::Byte *> padding,
      std::pair<const int *, const int *> data, int length,
      std::function<void(int, int, int)> response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &) override;
  void DescribeAsync(
      std::function<void(int, int, int, bool, const std::string &)> response,
      std::function<void(std::exception_ptr)> failure,
      const Ice::Current &) override;

private:
  const std::shared_ptr<TargetAdapterChannel> channel;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TYPEDMEMORY_H
