// SPDX-License-Identifier: MIT
#include "client/RequestLayout.h"

#include <map>
#include <string>
#include <vector>

namespace Karvel {
namespace Client {
namespace {

// The request message before its identity: the protocol header (magic 4,
// protocol and encoding versions 4, message type 1, compression 1, size 4)
// and the request id.
constexpr std::uint32_t RequestHeaderBytes = 14 + 4;
// The parameters' encapsulation header: its size and encoding version.
constexpr std::uint32_t EncapsulationHeaderBytes = 4 + 2;
// MemoryWriteAligned's parameters before `padding`: the location (a short
// and an int) and the assumed type.
constexpr std::uint32_t ParametersBeforePadding = 2 + 4 + 4;
// A sequence's size takes 1 byte below 255 elements and 5 from there on:
// either way 1 past a multiple of 4, so the words' alignment does not depend
// on how many there are.
constexpr std::uint32_t SequenceSizeBytes = 1;

constexpr const char *AlignedWriteOperation = "MemoryWriteAligned";

// The context the request carries: the proxy's own over the implicit one.
Ice::Context SentContext(const std::shared_ptr<Ice::ObjectPrx> &proxy) {
  Ice::Context context;
  if (auto implicit = proxy->ice_getCommunicator()->getImplicitContext())
    context = implicit->getContext();
  for (const auto &entry : proxy->ice_getContext())
    context[entry.first] = entry.second;
  return context;
}

} // namespace

std::uint32_t
AlignedWritePadding(const std::shared_ptr<Ice::ObjectPrx> &proxy) {
  // The request's variable part, marshalled as Ice marshals it.
  Ice::OutputStream out(proxy->ice_getCommunicator(),
                        proxy->ice_getEncodingVersion());
  out.write(proxy->ice_getIdentity());
  std::vector<std::string> facet;
  if (!proxy->ice_getFacet().empty())
    facet.push_back(proxy->ice_getFacet());
  out.write(facet);
  out.write(std::string(AlignedWriteOperation));
  out.write(static_cast<Ice::Byte>(Ice::OperationMode::Normal));
  out.write(SentContext(proxy));
  std::vector<Ice::Byte> marshalled;
  out.finished(marshalled);
  const std::uint32_t beforePadding =
      RequestHeaderBytes + static_cast<std::uint32_t>(marshalled.size()) +
      EncapsulationHeaderBytes + ParametersBeforePadding;
  // The padding's own size, then the words' size, then the words.
  const std::uint32_t unpadded =
      beforePadding + SequenceSizeBytes + SequenceSizeBytes;
  return (4 - unpadded % 4) % 4;
}

} // namespace Client
} // namespace Karvel
