// SPDX-License-Identifier: MIT
// The client's side of a CPU's "typed" facet: each memory transfer with its
// type query in one request, and the CPU's description in one call. A peer
// without the facet is noted at its first refusal and never asked again;
// the caller then goes the way of the plain operations.
#ifndef KARVEL_CLIENT_TYPEDMEMORYCLIENT_H
#define KARVEL_CLIENT_TYPEDMEMORYCLIENT_H

#include "client/GatedProxy.h"
#include "client/ReportedType.h"
#include "common/CallGate.h"

#include <TargetAdapterICE.h>
#include <TypedMemory.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TypedMemoryClient {
public:
  /// The facet beside `proxy`'s object; every call passes `gate`, when given.
  TypedMemoryClient(const std::shared_ptr<TargetAdapterICEPrx> &proxy,
                    std::shared_ptr<Karvel::CallGate> gate);

  /// True once the peer was found to have no such facet, or with no proxy.
  bool Missing() const { return !typed || missing; }

  /// The CPU's description in one call: false, noting that the facet is
  /// missing, when the peer has none. Other Ice exceptions propagate.
  bool Describe(int &processorId, int &siliconRevision, bool &simulator,
                std::string &label);

  /// The read with its type query in the same request, bounded by
  /// `reported` as the pipelined read is. Empty when the facet is missing;
  /// false when the type's transfer is not admitted (nothing copied).
  std::optional<bool> Read(const MemoryLocation &location, int length,
                           int *buffer, const ReportedType &reported,
                           int &status);

  /// The write, sized by the type last told the caller. Empty when the
  /// facet is missing, or with `foundType` set when the peer refused it
  /// because the type is no longer that one: nothing was written then. Ice
  /// exceptions other than a missing facet propagate.
  std::optional<int> Write(const MemoryLocation &location, int *buffer,
                           int length, const ReportedType &reported,
                           std::optional<int> &foundType);

private:
  /// The write's request: MemoryWriteAligned, or MemoryWriteTyped once the
  /// facet turned out to lack it. Ice exceptions propagate.
  int SendWrite(const MemoryLocation &location, int assumedType,
                std::pair<const int *, const int *> words, int length,
                int &targetType, int &writtenLength);

  std::shared_ptr<TypedMemoryPrx> facet;
  Karvel::Client::GatedProxy<TypedMemoryPrx> typed;
  bool missing = false;
  // The facet answers MemoryWriteTyped only.
  bool alignedMissing = false;
  // What puts a write's words on a word boundary of its request; worked out
  // at the first write, so that a client that only reads never pays for it.
  std::optional<std::uint32_t> alignedPadding;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_TYPEDMEMORYCLIENT_H
