#include "server/TargetAdapterChannel.h"

#include "log/LogCall.h"
#include "server/TransferSize.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::Line;
using Karvel::Log::MarkMessage;

namespace {

constexpr std::uint32_t labelBufferSize = 260;

// Pages travel as 16 bits and reach the host without sign: -1 is 65535.
unsigned short HostPage(short page) {
  return static_cast<unsigned short>(static_cast<std::uint16_t>(page));
}

} // namespace

// Admits one call past the guard unless the channel is retired, and lets
// Retire know when it has ended.
class TargetAdapterChannel::Call {
public:
  explicit Call(TargetAdapterChannel &channel) : channel(channel) {
    std::lock_guard<std::mutex> guard(channel.callsMutex);
    host = channel.retired ? nullptr : channel.hostAdapter.load();
    if (host)
      ++channel.callsInProgress;
  }
  ~Call() {
    if (!host)
      return;
    std::lock_guard<std::mutex> guard(channel.callsMutex);
    // Only a retirement waits for the count to reach zero.
    if (--channel.callsInProgress == 0 && channel.retired)
      channel.callsDone.notify_all();
  }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  TargetAdapter *Host() const { return host; }

private:
  TargetAdapterChannel &channel;
  TargetAdapter *host;
};

TargetAdapterChannel::TargetAdapterChannel(TargetAdapter *host,
                                           std::uint32_t maxTransferBytes)
    : hostAdapter(host), maxTransferBytes(maxTransferBytes) {
  if (host)
    host->GetCpuInfo(&cpuInfo);
}

void TargetAdapterChannel::Retire() {
  std::unique_lock<std::mutex> guard(callsMutex);
  retired = true;
  callsDone.wait(guard, [this] { return callsInProgress == 0; });
  hostAdapter.store(nullptr);
}

std::optional<std::uint32_t> TargetAdapterChannel::TransferSize(int length) {
  const std::optional<std::uint32_t> size =
      Karvel::CheckedTransferSize(cpuInfo->GetProcessorType(), length);
  if (!size || *size == 0 || *size > maxTransferBytes)
    return std::nullopt;
  return size;
}

int TargetAdapterChannel::LoadOutFile(std::string fileName,
                                      const Ice::Current &) {
  Call call(*this);
  if (!call.Host())
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  call.Host()->LoadOutFile(fileName.c_str());
  return 0;
}

int TargetAdapterChannel::GetProcessorID(int &processorId,
                                         const Ice::Current &) {
  processorId = 0;
  Call call(*this);
  if (!call.Host() || !cpuInfo)
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  processorId = cpuInfo->GetProcessorID();
  Line(2, MarkMessage, "Karvel Server: got processor id  %d", processorId);
  return 0;
}

int TargetAdapterChannel::GetProcessorType(int &processorType,
                                           const Ice::Current &) {
  processorType = 0;
  Call call(*this);
  if (!call.Host() || !cpuInfo)
    return -1;
  processorType = Locked([&] { return cpuInfo->GetProcessorType(); });
  Line(2, MarkMessage, "Karvel Server: got processor type  %d", processorType);
  return 0;
}

int TargetAdapterChannel::GetLabel(std::string &label, const Ice::Current &) {
  label.clear();
  Call call(*this);
  if (!call.Host() || !cpuInfo)
    return -1;
  char buffer[labelBufferSize] = {};
  const int result =
      Locked([&] { return cpuInfo->GetLabel(buffer, labelBufferSize); });
  // Whatever the host wrote, the text ends inside the buffer.
  buffer[labelBufferSize - 1] = '\0';
  label = buffer;
  Line(1, MarkMessage, "Karvel Server: got processor label %s", buffer);
  return result;
}

int TargetAdapterChannel::GetType(int &targetType, const Ice::Current &) {
  targetType = 0;
  Call call(*this);
  if (!call.Host())
    return -1;
  targetType = Locked([&] { return call.Host()->GetType(); });
  Line(2, MarkMessage, "Karvel Server: got type %d", targetType);
  return 0;
}

int TargetAdapterChannel::GetSiliconRevision(int &siliconRevision,
                                             const Ice::Current &) {
  siliconRevision = 0;
  Call call(*this);
  if (!call.Host())
    return -1;
  siliconRevision = Locked([&] { return call.Host()->GetSiliconRevision(); });
  Line(2, MarkMessage, "Karvel Server: got si rev %d", siliconRevision);
  return 0;
}

int TargetAdapterChannel::MemoryWrite(MemoryLocation location,
                                      std::pair<const int *, const int *> data,
                                      int length, int &writtenLength,
                                      const Ice::Current &) {
  writtenLength = 0;
  Call call(*this);
  if (!call.Host() || !cpuInfo)
    return -1;
  const std::optional<std::uint32_t> size = TransferSize(length);
  if (!size)
    return -1;
  writtenLength = length;
  // The host gets exactly size/4 words: missing ones are zero, excess ones
  // have no room and are dropped.
  MemoryWordSeq words(*size / 4, 0);
  const std::size_t sent = static_cast<std::size_t>(data.second - data.first);
  std::copy_n(data.first, std::min(sent, words.size()), words.begin());
  const int result = Locked([&] {
    return call.Host()->MemoryWrite(words.data(), location.address, length,
                                    HostPage(location.page));
  });
  Line(2, MarkMessage,
       "Karvel Server: Memory Write adress=0x%x page=%d length=%d   ret=%d",
       static_cast<unsigned>(location.address), location.page, length, result);
  return result;
}

int TargetAdapterChannel::MemoryRead(MemoryLocation location, int length,
                                     MemoryWordSeq &data, int &readLength,
                                     const Ice::Current &) {
  data.clear();
  readLength = 0;
  Call call(*this);
  if (!call.Host() || !cpuInfo)
    return -1;
  const std::optional<std::uint32_t> size = TransferSize(length);
  if (!size)
    return -1;
  // The reply sequence is the zero-filled buffer itself: no second copy.
  data.assign(*size / 4, 0);
  const int result = Locked([&] {
    return call.Host()->MemoryRead(data.data(), location.address, length,
                                   HostPage(location.page));
  });
  if (result == 0)
    readLength = length;
  else
    data.clear();
  Line(2, MarkMessage,
       "Karvel Server: Memory Read adress=0x%x page=%d length=%d   ret=%d",
       static_cast<unsigned>(location.address), location.page, length, result);
  return result;
}

int TargetAdapterChannel::GetRegisterId(std::string registerName,
                                        int &registerId, const Ice::Current &) {
  registerId = 0;
  Call call(*this);
  if (!call.Host())
    return -1;
  int id = 0;
  const int result = Locked(
      [&] { return call.Host()->GetRegisterId(registerName.c_str(), &id); });
  registerId = id;
  Line(2, MarkMessage, "Karvel Server: Get register id=%d   ret=%d", registerId,
       result);
  return result;
}

int TargetAdapterChannel::RegisterWrite(int registerId, int value,
                                        const Ice::Current &) {
  Call call(*this);
  if (!call.Host())
    return -1;
  const int result =
      Locked([&] { return call.Host()->RegisterWrite(registerId, value); });
  Line(2, MarkMessage, "Karvel Server: Register Write id=%d value=0x%x ret=%d",
       registerId, static_cast<unsigned>(value), result);
  return result;
}

int TargetAdapterChannel::RegisterRead(int registerId, int &value,
                                       const Ice::Current &) {
  value = 0;
  Call call(*this);
  if (!call.Host())
    return -1;
  int read = 0;
  const int result =
      Locked([&] { return call.Host()->RegisterRead(registerId, &read); });
  value = read;
  Line(2, MarkMessage, "Karvel Server: Register Read id=%d value=0x%x ret=%d",
       registerId, static_cast<unsigned>(value), result);
  return result;
}

int TargetAdapterChannel::ModifyMemoryMap(MemoryLocationPair locations,
                                          const Ice::Current &) {
  Call call(*this);
  if (!call.Host())
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  return call.Host()->ModifyMemoryMap(locations.first.address,
                                      locations.second.address);
}

int TargetAdapterChannel::IsSimulator(bool &simulator, const Ice::Current &) {
  simulator = false;
  Call call(*this);
  if (!call.Host())
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  simulator = call.Host()->IsSimulator();
  return simulator ? 1 : 0;
}

int TargetAdapterChannel::TargetPause(const Ice::Current &) {
  Call call(*this);
  if (!call.Host())
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  return call.Host()->TargetPause();
}

int TargetAdapterChannel::TargetResume(const Ice::Current &) {
  Call call(*this);
  if (!call.Host())
    return -1;
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  return call.Host()->TargetResume();
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
