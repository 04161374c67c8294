// SPDX-License-Identifier: MIT
// Where the words of a typed write land in the request message a proxy
// sends, so that they can be put on a 4-byte boundary there.
#ifndef KARVEL_CLIENT_REQUESTLAYOUT_H
#define KARVEL_CLIENT_REQUESTLAYOUT_H

#include <Ice/Ice.h>

#include <cstdint>
#include <memory>

namespace Karvel {
namespace Client {

/// The most bytes AlignedWritePadding answers.
constexpr std::uint32_t MaxWordPadding = 3;

/// Bytes of MemoryWriteAligned's `padding` (0 to 3) that put its words on a
/// 4-byte boundary of the request message `proxy` sends. The answer holds
/// for every call through that proxy: the words' offset depends on the
/// identity, facet, operation and context, not on how many there are.
std::uint32_t AlignedWritePadding(const std::shared_ptr<Ice::ObjectPrx> &proxy);

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_REQUESTLAYOUT_H
