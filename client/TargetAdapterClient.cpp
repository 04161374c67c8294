// SPDX-License-Identifier: MIT
#include "client/TargetAdapterClient.h"

#include "client/PipelinedRead.h"
#include "log/LogCall.h"

#include <Karvel/Names.h>
#include <Karvel/TargetRules.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::FromLevel1;
using Karvel::Log::FromLevel3;
using Karvel::Log::Line;
using Karvel::Log::MarkError;
using Karvel::Log::MarkMessage;

namespace {

using Guard = std::lock_guard<Karvel::RecursiveLock>;

// The page travels as 16 bits; logs show those bits as a signed number.
short WirePage(unsigned short page) {
  return static_cast<short>(static_cast<std::uint16_t>(page));
}

} // namespace

TargetAdapterClient::TargetAdapterClient(
    std::shared_ptr<TargetAdapterICEPrx> proxy,
    std::shared_ptr<Karvel::CallGate> gate, std::optional<Description> known)
    : proxy(proxy, gate), typed(proxy, gate) {
  if (!this->proxy)
    return;
  Description description;
  if (known)
    description = std::move(*known);
  else if (!typed.Describe(description.processorId, description.siliconRevision,
                           description.simulator, description.label))
    DescribeByFourRequests(description.processorId, description.siliconRevision,
                           description.simulator, description.label);
  const Karvel::ProcessorIdFields id =
      Karvel::DecomposeProcessorId(description.processorId);
  cpuInfo = std::make_unique<KarvelCpuInfo>(
      id.high, id.middle, id.low, description.siliconRevision,
      description.simulator, std::move(description.label));
}

void TargetAdapterClient::DescribeByFourRequests(int &processorId,
                                                 int &siliconRevision,
                                                 bool &simulator,
                                                 std::string &label) {
  // The four requests go out together, in this order, and are then
  // awaited in turn: one round trip instead of four. An Ice exception of any
  // of them still ends the construction.
  auto askedId = proxy->GetProcessorIDAsync();
  auto askedRevision = proxy->GetSiliconRevisionAsync();
  auto askedSimulator = proxy->IsSimulatorAsync();
  auto askedLabel = proxy->GetLabelAsync();
  processorId = askedId.get().processorId;
  siliconRevision = askedRevision.get().siliconRevision;
  simulator = askedSimulator.get().simulator;
  label = askedLabel.get().label;
}

TargetAdapterClient::~TargetAdapterClient() = default;

void TargetAdapterClient::LoadOutFile(const char *fileName) {
  if (!proxy || !fileName)
    return;
  try {
    proxy->LoadOutFile(fileName);
  } catch (const Ice::Exception &) {
    // The operation reports nothing back, not even failure.
  }
}

void TargetAdapterClient::GetCpuInfo(CpuInfo **out) {
  if (out)
    *out = cpuInfo.get();
}

int TargetAdapterClient::GetType() {
  if (!proxy)
    return 1;
  Guard guard(lock);
  int targetType = 0;
  // A failed query answers 0, and the caller sizes by that too.
  if (!AskType(targetType))
    targetType = 0;
  reported.Note(targetType);
  return targetType;
}

bool TargetAdapterClient::AskType(int &targetType) {
  try {
    proxy->GetType(targetType);
  } catch (const Ice::Exception &) {
    return false;
  }
  LogTypeAnswer(targetType);
  return true;
}

int TargetAdapterClient::GetSiliconRevision() {
  if (!proxy)
    return -1;
  int siliconRevision = 0;
  try {
    proxy->GetSiliconRevision(siliconRevision);
  } catch (const Ice::Exception &) {
    return 0;
  }
  Line(FromLevel3, MarkMessage, "Karvel: got si rev %d", siliconRevision);
  return siliconRevision;
}

int TargetAdapterClient::MemoryWrite(int *buffer, int address, int length,
                                     unsigned short page) {
  if (!proxy || !buffer)
    return -1;
  Guard guard(lock);
  const MemoryLocation location{WirePage(page), address};
  std::optional<int> foundType;
  // Through the typed facet only once the caller was told a type: that
  // type sizes the caller's buffer, so it sizes what is sent.
  if (reported.known && !typed.Missing()) {
    std::optional<int> typedStatus;
    bool failed = false;
    try {
      typedStatus = typed.Write(location, buffer, length, reported, foundType);
    } catch (const Ice::Exception &) {
      failed = true;
    }
    if (typedStatus || failed)
      return LogWrite(address, location.page, length, buffer, typedStatus);
  }
  // A failed query counts as type 0: one byte per unit. A typed write
  // refused for a changed type has asked already.
  int targetType = 0;
  if (foundType)
    targetType = *foundType;
  else
    AskType(targetType);
  const std::uint32_t size = Karvel::TransferSize(targetType, length);
  std::optional<int> status;
  // Never more words than the caller's buffer holds by the type it was told.
  if (reported.Admits(targetType, length)) {
    try {
      int writtenLength = 0;
      // Ice sends the caller's words in place.
      status = proxy->MemoryWrite(location, {buffer, buffer + size / 4}, length,
                                  writtenLength);
    } catch (const Ice::Exception &) {
      // Reported by the exception line.
    }
  }
  return LogWrite(address, location.page, length, buffer, status);
}

int TargetAdapterClient::LogWrite(int address, short page, int length,
                                  const int *buffer,
                                  std::optional<int> status) {
  if (!status)
    Line(FromLevel1, MarkError,
         "Karvel: [MemoryWrite]addr:0x%x  page:%d  length=%d  value=0x%x   "
         "Ice Exception",
         static_cast<unsigned>(address), page, length,
         static_cast<unsigned>(buffer[0]));
  Line(FromLevel3, MarkMessage,
       "Karvel: [MemoryWrite] addr:0x%x  page:%d  length=%d  value=0x%x",
       static_cast<unsigned>(address), page, length,
       static_cast<unsigned>(buffer[0]));
  return status ? *status : -1;
}

int TargetAdapterClient::MemoryRead(int *buffer, int address, int length,
                                    unsigned short page) {
  if (!buffer)
    return -1;
  buffer[0] = 0;
  if (!proxy)
    return -1;
  Guard guard(lock);
  const MemoryLocation location{WirePage(page), address};
  int status = -1;
  bool done = false;
  bool raised = false;
  try {
    std::optional<bool> typedDone;
    if (!typed.Missing())
      typedDone = typed.Read(location, length, buffer, reported, status);
    done =
        typedDone ? *typedDone : RemoteRead(location, length, buffer, status);
  } catch (const Ice::Exception &) {
    raised = true;
  }
  if (raised)
    Line(FromLevel1, MarkError,
         "Karvel: [MemoryRead] addr:0x%x  page:%d  length=%d  value=0x%x  Ice "
         "Exception.",
         static_cast<unsigned>(address), location.page, length,
         static_cast<unsigned>(buffer[0]));
  else if (!done)
    // The type rule refused the copy: the CPU's type would put more words
    // into the buffer than the type the caller was told, or the CPU gave
    // none.
    Line(FromLevel1, MarkError,
         "Karvel: [MemoryRead] addr:0x%x  page:%d  length=%d  refused: the "
         "type the CPU gave does not fit the buffer, or it gave none",
         static_cast<unsigned>(address), location.page, length);
  Line(FromLevel3, MarkMessage,
       "Karvel: [MemoryRead] addr:0x%x  page:%d  length=%d  value=0x%x",
       static_cast<unsigned>(address), location.page, length,
       static_cast<unsigned>(buffer[0]));
  return status;
}

bool TargetAdapterClient::RemoteRead(const MemoryLocation &location, int length,
                                     int *buffer, int &status) {
  // The transfer does not depend on the type, so both requests go out before
  // either reply is waited for: one round trip instead of two. The words
  // arrive in place through the asynchronous form and are copied once.
  auto read = std::make_shared<PipelinedRead>(buffer, length, reported);
  auto failed = [read](std::exception_ptr ex) { read->Failed(ex); };
  try {
    proxy->GetTypeAsync(
        [read](int result, int targetType) {
          // A peer's status beside a type is ignored, as GetType ignores it.
          // Only a retiring Karvel channel's refusal, -1 with no type,
          // carries none.
          if (Karvel::TypeQueryRefused(result, targetType))
            read->TypeRefused();
          else
            read->TypeArrived(targetType);
        },
        failed);
  } catch (...) {
    failed(std::current_exception());
  }
  try {
    proxy->MemoryReadAsync(
        location, length,
        [read](int result, std::pair<const int *, const int *> words, int) {
          read->WordsArrived(result, words.first, words.second);
        },
        failed);
  } catch (...) {
    failed(std::current_exception());
  }
  const PipelinedRead::Outcome outcome = read->Wait();
  if (outcome.typeArrived)
    LogTypeAnswer(outcome.targetType);
  if (outcome.failure)
    std::rethrow_exception(outcome.failure);
  if (outcome.typeRefused || !outcome.admitted)
    return false;
  status = outcome.status;
  return true;
}

int TargetAdapterClient::RegisterWrite(int registerId, int value) {
  if (!proxy)
    return -1;
  int status;
  {
    Guard guard(lock);
    try {
      status = proxy->RegisterWrite(registerId, value);
    } catch (const Ice::Exception &) {
      status = -1;
      Line(FromLevel1, MarkError,
           "Karvel: register %d write value 0x%x Ice Exception.", registerId,
           static_cast<unsigned>(value));
    }
  }
  Line(FromLevel3, MarkMessage, "Karvel: register %d write value 0x%x",
       registerId, static_cast<unsigned>(value));
  return status;
}

int TargetAdapterClient::RegisterRead(int registerId, int *value) {
  if (!proxy || !value)
    return -1;
  int received = 0;
  int status;
  {
    Guard guard(lock);
    try {
      status = proxy->RegisterRead(registerId, received);
      *value = received;
    } catch (const Ice::Exception &) {
      status = -1;
      received = 0;
      Line(FromLevel1, MarkError,
           "Karvel: register %d read value 0x%x Ice Exception.", registerId,
           static_cast<unsigned>(received));
    }
  }
  Line(FromLevel3, MarkMessage, "Karvel: register %d read value 0x%x",
       registerId, static_cast<unsigned>(received));
  return status;
}

int TargetAdapterClient::GetRegisterId(const char *registerName,
                                       int *registerId) {
  if (!proxy || !registerName || !registerId)
    return -1;
  Guard guard(lock);
  int received = 0;
  try {
    const int status = proxy->GetRegisterId(registerName, received);
    *registerId = received;
    Line(FromLevel3, MarkMessage, "Karvel: Get register id=%d   ret=%d",
         received, status);
    return status;
  } catch (const Ice::Exception &) {
    Line(FromLevel1, MarkError, "Karvel: Get register id=%d   Ice Exception.",
         0);
    return -1;
  }
}

int TargetAdapterClient::ModifyMemoryMap(int first, int second) {
  if (!proxy)
    return -1;
  int status;
  {
    Guard guard(lock);
    try {
      status = proxy->ModifyMemoryMap({{0, first}, {0, second}});
    } catch (const Ice::Exception &) {
      status = -1;
      Line(FromLevel1, MarkError, "Karvel: Modify Memory Map Ice Exception.");
    }
  }
  Line(FromLevel3, MarkMessage, "Karvel: Modify Memory Map ret=%d.", status);
  return status;
}

int TargetAdapterClient::RequestRegisterRead(int registerId, int context,
                                             RegisterReadCallback callback) {
  if (!proxy)
    return -1;
  // The read is a locked operation of its own. The callback is the caller's
  // code: it runs with no lock of the client held, so that it can neither
  // hold up other threads' calls on this client nor deadlock against a lock
  // of the caller's that one of them holds.
  int value = 0;
  const int status = RegisterRead(registerId, &value);
  Line(FromLevel3, MarkMessage,
       "Karvel: Request register rad id==%d  value=0x%x ret=%d", registerId,
       static_cast<unsigned>(value), status);
  if (callback) {
    try {
      callback(value, context, status);
    } catch (const Ice::Exception &) {
      // The read's status stands whatever the callback did.
    }
  }
  return status;
}

bool TargetAdapterClient::IsSimulator() {
  if (!proxy)
    return false;
  bool simulator = false;
  try {
    proxy->IsSimulator(simulator);
  } catch (const Ice::Exception &) {
    return false;
  }
  return simulator;
}

int TargetAdapterClient::TargetPause() {
  if (!proxy)
    return -1;
  try {
    return proxy->TargetPause();
  } catch (const Ice::Exception &) {
    return -1;
  }
}

int TargetAdapterClient::TargetResume() {
  if (!proxy)
    return -1;
  try {
    return proxy->TargetResume();
  } catch (const Ice::Exception &) {
    return -1;
  }
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
