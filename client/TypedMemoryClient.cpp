// SPDX-License-Identifier: MIT
#include "client/TypedMemoryClient.h"

#include "client/PipelinedRead.h"
#include "client/RequestLayout.h"

#include <Karvel/Names.h>
#include <Karvel/TargetRules.h>

#include <exception>
#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {

namespace {

// A peer without the typed facet answers in one of three ways: Ice's own
// reply for a facet it does not serve, for an operation its servant there
// lacks, or, through a servant locator that knows only the default facet,
// for an object it does not have. A CPU that is really gone answers the
// same on the default facet, where the fallback then fails.
bool FacetMissing(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Ice::FacetNotExistException &) {
    return true;
  } catch (const Ice::OperationNotExistException &) {
    return true;
  } catch (const Ice::ObjectNotExistException &) {
    return true;
  } catch (...) {
    return false;
  }
}

std::shared_ptr<TypedMemoryPrx>
TypedProxy(const std::shared_ptr<TargetAdapterICEPrx> &proxy) {
  return proxy ? Ice::uncheckedCast<TypedMemoryPrx>(proxy,
                                                    Karvel::Names::TypedFacet)
               : nullptr;
}

} // namespace

TypedMemoryClient::TypedMemoryClient(
    const std::shared_ptr<TargetAdapterICEPrx> &proxy,
    std::shared_ptr<Karvel::CallGate> gate)
    : facet(TypedProxy(proxy)), typed(facet, std::move(gate)) {}

bool TypedMemoryClient::Describe(int &processorId, int &siliconRevision,
                                 bool &simulator, std::string &label) {
  try {
    typed->Describe(processorId, siliconRevision, simulator, label);
  } catch (const Ice::Exception &) {
    if (!FacetMissing(std::current_exception()))
      throw;
    // Remembered: no memory operation asks for the facet either.
    missing = true;
    return false;
  }
  return true;
}

std::optional<int> TypedMemoryClient::Write(const MemoryLocation &location,
                                            int *buffer, int length,
                                            const ReportedType &reported,
                                            std::optional<int> &foundType) {
  const std::uint32_t size = Karvel::TransferSize(reported.type, length);
  int targetType = 0;
  int writtenLength = 0;
  int status = -1;
  try {
    status = SendWrite(location, reported.type, {buffer, buffer + size / 4},
                       length, targetType, writtenLength);
  } catch (const Ice::Exception &) {
    if (!FacetMissing(std::current_exception()))
      throw;
    missing = true;
    return std::nullopt;
  }
  LogTypeAnswer(targetType);
  // Only a changed type refuses; a host's own status of the same value
  // comes with the type the write was sized by.
  if (status == MemoryTypeChanged && targetType != reported.type) {
    foundType = targetType;
    return std::nullopt;
  }
  return status;
}

int TypedMemoryClient::SendWrite(const MemoryLocation &location,
                                 int assumedType,
                                 std::pair<const int *, const int *> words,
                                 int length, int &targetType,
                                 int &writtenLength) {
  if (!alignedMissing) {
    static constexpr Ice::Byte Zeros[Karvel::Client::MaxWordPadding] = {};
    if (!alignedPadding && facet)
      alignedPadding = Karvel::Client::AlignedWritePadding(facet);
    try {
      return typed->MemoryWriteAligned(
          location, assumedType, {Zeros, Zeros + alignedPadding.value_or(0)},
          words, length, targetType, writtenLength);
    } catch (const Ice::OperationNotExistException &) {
      // A facet from before the aligned write: its MemoryWriteTyped serves,
      // with the words copied once more in the debugger.
      alignedMissing = true;
    }
  }
  return typed->MemoryWriteTyped(location, assumedType, words, length,
                                 targetType, writtenLength);
}

std::optional<bool> TypedMemoryClient::Read(const MemoryLocation &location,
                                            int length, int *buffer,
                                            const ReportedType &reported,
                                            int &status) {
  // One reply carries both the type and the words: the type is taken first,
  // so the words go straight from Ice's buffer into the caller's.
  auto read = std::make_shared<PipelinedRead>(buffer, length, reported);
  try {
    typed->MemoryReadTypedAsync(
        location, length,
        [read](int result, int targetType,
               std::pair<const int *, const int *> words, int) {
          // Refused before the host was asked: no type, and no words.
          if (Karvel::TypeQueryRefused(result, targetType))
            read->TypeRefused();
          else
            read->TypeArrived(targetType);
          read->WordsArrived(result, words.first, words.second);
        },
        [read](std::exception_ptr ex) { read->Failed(ex, 2); });
  } catch (...) {
    read->Failed(std::current_exception(), 2);
  }
  const PipelinedRead::Outcome outcome = read->Wait();
  if (outcome.failure && FacetMissing(outcome.failure)) {
    missing = true;
    return std::nullopt;
  }
  if (outcome.typeArrived)
    LogTypeAnswer(outcome.targetType);
  if (outcome.failure)
    std::rethrow_exception(outcome.failure);
  if (outcome.typeRefused || !outcome.admitted)
    return false;
  status = outcome.status;
  return true;
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
