#include "client/TargetAdapterClient.h"

#include "log/LogCall.h"
#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>

namespace Orvo {
namespace Mek {
namespace Wexen {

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
    std::shared_ptr<TargetAdapterICEPrx> proxy)
    : proxy(std::move(proxy)) {
  if (!this->proxy)
    return;
  int processorId = 0;
  int siliconRevision = 0;
  bool simulator = false;
  std::string label;
  this->proxy->GetProcessorID(processorId);
  this->proxy->GetSiliconRevision(siliconRevision);
  this->proxy->IsSimulator(simulator);
  this->proxy->GetLabel(label);
  const Karvel::ProcessorIdFields id =
      Karvel::DecomposeProcessorId(processorId);
  cpuInfo = new KarvelCpuInfo(id.high, id.middle, id.low, siliconRevision,
                              simulator, std::move(label));
}

TargetAdapterClient::~TargetAdapterClient() {
  delete cpuInfo;
  cpuInfo = nullptr;
}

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
    *out = cpuInfo;
}

int TargetAdapterClient::GetType() {
  if (!proxy)
    return 1;
  Guard guard(lock);
  int targetType = 0;
  try {
    proxy->GetType(targetType);
  } catch (const Ice::Exception &) {
    return 0;
  }
  Line(2, MarkMessage, "Karvel: got type  %d", targetType);
  return targetType;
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
  Line(2, MarkMessage, "Karvel: got si rev %d", siliconRevision);
  return siliconRevision;
}

int TargetAdapterClient::MemoryWrite(int *buffer, int address, int length,
                                     unsigned short page) {
  if (!proxy || !buffer)
    return -1;
  Guard guard(lock);
  const std::uint32_t size = Karvel::TransferSize(GetType(), length);
  const MemoryLocation location{WirePage(page), address};
  int status;
  try {
    int writtenLength = 0;
    // Ice sends the caller's words in place.
    status = proxy->MemoryWrite(location, {buffer, buffer + size / 4}, length,
                                writtenLength);
  } catch (const Ice::Exception &) {
    status = -1;
    Line(0, MarkError,
         "Karvel: [MemoryWrite]addr:0x%x  page:%d  length=%d  value=0x%x   "
         "Ice Exception",
         static_cast<unsigned>(address), location.page, length,
         static_cast<unsigned>(buffer[0]));
  }
  Line(2, MarkMessage,
       "Karvel: [MemoryWrite] addr:0x%x  page:%d  length=%d  value=0x%x",
       static_cast<unsigned>(address), location.page, length,
       static_cast<unsigned>(buffer[0]));
  return status;
}

int TargetAdapterClient::MemoryRead(int *buffer, int address, int length,
                                    unsigned short page) {
  if (!buffer)
    return -1;
  buffer[0] = 0;
  if (!proxy)
    return -1;
  Guard guard(lock);
  const std::uint32_t size = Karvel::TransferSize(GetType(), length);
  const MemoryLocation location{WirePage(page), address};
  int status;
  try {
    // Never more than the caller's buffer holds by our own size.
    status = RemoteRead(location, length, buffer, size / 4);
  } catch (const Ice::Exception &) {
    status = -1;
    Line(0, MarkError,
         "Karvel: [MemoryRead] addr:0x%x  page:%d  length=%d  value=0x%x  Ice "
         "Exception.",
         static_cast<unsigned>(address), location.page, length,
         static_cast<unsigned>(buffer[0]));
  }
  Line(2, MarkMessage,
       "Karvel: [MemoryRead] addr:0x%x  page:%d  length=%d  value=0x%x",
       static_cast<unsigned>(address), location.page, length,
       static_cast<unsigned>(buffer[0]));
  return status;
}

int TargetAdapterClient::RemoteRead(const MemoryLocation &location, int length,
                                    int *buffer, std::size_t room) {
  // The asynchronous form hands over the reply's words in place, so they are
  // copied once, straight into the caller's buffer, instead of through a
  // sequence of their own. The call is still waited for here.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  proxy->MemoryReadAsync(
      location, length,
      [done, buffer, room](int status,
                           std::pair<const int *, const int *> words, int) {
        const auto received =
            static_cast<std::size_t>(words.second - words.first);
        std::copy_n(words.first, std::min(received, room), buffer);
        done->set_value(status);
      },
      [done](std::exception_ptr ex) { done->set_exception(ex); });
  return result.get();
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
      Line(0, MarkError, "Karvel: register %d write value 0x%x Ice Exception.",
           registerId, static_cast<unsigned>(value));
    }
  }
  Line(2, MarkMessage, "Karvel: register %d write value 0x%x", registerId,
       static_cast<unsigned>(value));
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
      Line(0, MarkError, "Karvel: register %d read value 0x%x Ice Exception.",
           registerId, static_cast<unsigned>(received));
    }
  }
  Line(2, MarkMessage, "Karvel: register %d read value 0x%x", registerId,
       static_cast<unsigned>(received));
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
    Line(2, MarkMessage, "Karvel: Get register id=%d   ret=%d", received,
         status);
    return status;
  } catch (const Ice::Exception &) {
    Line(0, MarkError, "Karvel: Get register id=%d   Ice Exception.", 0);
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
      Line(0, MarkError, "Karvel: Modify Memory Map Ice Exception.");
    }
  }
  Line(2, MarkMessage, "Karvel: Modify Memory Map ret=%d.", status);
  return status;
}

int TargetAdapterClient::RequestRegisterRead(int registerId, int context,
                                             RegisterReadCallback callback) {
  if (!proxy)
    return -1;
  Guard guard(lock);
  int value = 0;
  const int status = RegisterRead(registerId, &value);
  Line(2, MarkMessage, "Karvel: Request register rad id==%d  value=0x%x ret=%d",
       registerId, static_cast<unsigned>(value), status);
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
