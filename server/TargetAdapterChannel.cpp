// SPDX-License-Identifier: MIT
#include "server/TargetAdapterChannel.h"

#include "common/HostLabel.h"
#include "common/Platform.h"
#include "log/LogCall.h"
#include "server/TransferSize.h"

#include <TypedMemory.h>

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::FromLevel2;
using Karvel::Log::FromLevel3;
using Karvel::Log::Line;
using Karvel::Log::MarkMessage;

namespace {

// Pages travel as 16 bits and reach the host without sign: -1 is 65535.
unsigned short HostPage(short page) {
  return static_cast<unsigned short>(static_cast<std::uint16_t>(page));
}

// The calls of channels that the running thread is inside, innermost first,
// so that a withdrawal made from inside a host call does not wait for itself.
// Each frame lives in its call's Admission, so nesting has no depth limit.
// A plain pointer: a thread-local destructor would pin the library in memory
// at dlclose.
struct CallFrame {
  const TargetAdapterChannel *channel;
  CallFrame *outer;
};
thread_local CallFrame *innermostCall = nullptr;

void EnterCall(CallFrame &frame) {
  frame.outer = innermostCall;
  innermostCall = &frame;
}

void LeaveCall(CallFrame &frame) { innermostCall = frame.outer; }

int CallsOfThisThread(const TargetAdapterChannel *channel) {
  int count = 0;
  for (const CallFrame *frame = innermostCall; frame; frame = frame->outer)
    count += frame->channel == channel ? 1 : 0;
  return count;
}

// The buffer of `words` words a host's MemoryWrite gets for the received
// `data`. Words that arrived whole and aligned where Ice received them are
// handed over in place: they are initialised, and the host reads no further
// than its buffer. Fewer words than the buffer holds are copied into `copy`
// with a zero tail; excess ones have no room and are dropped.
int *HostWriteBuffer(std::pair<const int *, const int *> data,
                     std::size_t words, MemoryWordSeq &copy) {
  const auto sent = static_cast<std::size_t>(data.second - data.first);
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(data.first) % alignof(int) == 0;
  // The host's parameter is not const: a host that wrote into it would
  // change only the request Ice has already read, which lives until the
  // dispatch returns.
  if (sent >= words && aligned)
    return const_cast<int *>(data.first);
  copy.assign(data.first, data.first + std::min(sent, words));
  copy.resize(words, 0);
  return copy.data();
}

// The line of a label read, for GetLabel and the search alike.
void LogLabel(const std::string &label) {
  Line(FromLevel2, MarkMessage, "Karvel Server: got processor label %s",
       label.c_str());
}

// Runs one host call shielded from the C++ exceptions of a host built with
// Visual Studio (common/Platform.h): one fails the call as any exception a
// host throws does.
template <class HostCall> int CallHost(HostCall &hostCall) {
  struct Frame {
    HostCall &call;
    int result;
  } frame{hostCall, 0};
  if (!Karvel::Platform::RunShielded(
          [](void *context) {
            Frame &frame = *static_cast<Frame *>(context);
            frame.result = frame.call();
          },
          &frame))
    throw std::runtime_error("the host threw a Visual C++ exception");
  return frame.result;
}

// Counts the host calls holding a host lock, on every way out.
class HostCallMark {
public:
  explicit HostCallMark(std::atomic<int> &count) : count(count) { ++count; }
  ~HostCallMark() { --count; }
  HostCallMark(const HostCallMark &) = delete;
  HostCallMark &operator=(const HostCallMark &) = delete;

private:
  std::atomic<int> &count;
};

} // namespace

// Admits one call unless the channel is retired, and lets Retire know when it
// has ended. Lock-free on the way in and out while no retirement waits.
class TargetAdapterChannel::Admission {
public:
  explicit Admission(TargetAdapterChannel &channel) : channel(channel) {
    // Counted before the check: a retirement that starts now either sees this
    // call or is seen by it.
    channel.callsInProgress.fetch_add(1);
    TargetAdapter *admitted =
        channel.retired.load() ? nullptr : channel.hostAdapter.load();
    if (!admitted) {
      Leave();
      return;
    }
    host = admitted;
    EnterCall(frame);
  }
  ~Admission() {
    if (!host)
      return;
    LeaveCall(frame);
    Leave();
  }
  Admission(const Admission &) = delete;
  Admission &operator=(const Admission &) = delete;

  TargetAdapter *Host() const { return host; }

private:
  void Leave() {
    channel.callsInProgress.fetch_sub(1);
    // Only a retirement waits for the count to fall.
    if (!channel.retired.load())
      return;
    std::lock_guard<std::mutex> guard(channel.retireMutex);
    channel.callsDone.notify_all();
  }

  TargetAdapterChannel &channel;
  TargetAdapter *host = nullptr;
  CallFrame frame{&channel, nullptr};
};

TargetAdapterChannel::TargetAdapterChannel(TargetAdapter *host,
                                           std::uint32_t maxTransferBytes,
                                           std::shared_ptr<HostLock> hostLock)
    : hostAdapter(host),
      hostLock(hostLock ? std::move(hostLock) : std::make_shared<HostLock>()),
      maxTransferBytes(maxTransferBytes) {
  if (host)
    host->GetCpuInfo(&cpuInfo);
}

TargetAdapterChannel::~TargetAdapterChannel() {
  // The last reference is often dropped inside Ice, whose uninstrumented
  // count is what orders this after the last call's accesses. Taking what
  // every call releases last makes that order visible to ThreadSanitizer.
  std::lock_guard<Karvel::RecursiveLock> calls(hostLock->lock);
  std::lock_guard<std::mutex> retirement(retireMutex);
  callsInProgress.load(std::memory_order_acquire);
}

void TargetAdapterChannel::NotifyRetirement() {
  // Only a retirement waits for the counts to change.
  if (!retired.load())
    return;
  std::lock_guard<std::mutex> guard(retireMutex);
  callsDone.notify_all();
}

void TargetAdapterChannel::Retire() {
  retired.store(true);
  // A host call that withdraws its own CPU runs inside a call of this
  // channel; waiting for that call would wait for ever.
  const int own = CallsOfThisThread(this);
  std::unique_lock<std::mutex> guard(retireMutex);
  callsDone.wait(guard, [&] {
    // Read in this order, a call that takes the lock meanwhile still counts.
    const int admitted = callsInProgress.load();
    return admitted - waitingForLock.load() <= own;
  });
  hostAdapter.store(nullptr);
}

template <class HostCall>
std::optional<int> TargetAdapterChannel::UnderLock(HostCall hostCall) {
  // A call queued on the lock is not waited for: the thread holding the lock
  // may be the one retiring the channel from inside its host call.
  ++waitingForLock;
  NotifyRetirement();
  std::lock_guard<Karvel::RecursiveLock> guard(hostLock->lock);
  --waitingForLock;
  if (retired.load())
    return std::nullopt;
  HostCallMark mark(hostLock->callsUnderLock);
  return CallHost(hostCall);
}

template <class HostCall, class After, class Prepare>
int TargetAdapterChannel::Forward(Needs needs, HostCall hostCall, After after,
                                  Prepare prepare) {
  Admission admission(*this);
  TargetAdapter *host = admission.Host();
  if (!host || (needs == Needs::HostAndCpuInfo && !cpuInfo))
    return -1;
  if (!prepare())
    return -1;
  const std::optional<int> result = UnderLock([&] { return hostCall(*host); });
  if (!result)
    return -1;
  after(*result);
  return *result;
}

std::optional<std::uint32_t> TargetAdapterChannel::BufferBytes(int length) {
  // Asked without the host lock: the transfer rule sizes the buffer
  // before the host call that the lock guards.
  const std::optional<std::uint32_t> size =
      Karvel::CheckedTransferSize(cpuInfo->GetProcessorType(), length);
  if (!size || *size == 0 || *size > maxTransferBytes)
    return std::nullopt;
  return size;
}

int TargetAdapterChannel::AskLabel(std::string &label) {
  const int result = Karvel::ReadLabel(*cpuInfo, label);
  const bool readable = result == 0;
  // Only label readers, who hold the host lock, write it: comparing needs
  // no lock of its own. Kept up to date at every change, so that a busy CPU
  // is found by the label it reported last.
  if (!lastLabel || lastLabel->text != label ||
      lastLabel->readable != readable) {
    std::lock_guard<std::mutex> guard(labelMutex);
    lastLabel = Remembered{label, readable};
  }
  return result;
}

TargetAdapterChannel::SearchLabel
TargetAdapterChannel::LabelForSearch(std::string &label) {
  label.clear();
  Admission admission(*this);
  if (!admission.Host())
    return retired.load() ? SearchLabel::Unreadable : SearchLabel::NoCpuInfo;
  if (!cpuInfo)
    return SearchLabel::NoCpuInfo;
  auto judged = [](bool readable) {
    return readable ? SearchLabel::Read : SearchLabel::Unreadable;
  };
  if (hostLock->callsUnderLock.load() > 0) {
    std::lock_guard<std::mutex> guard(labelMutex);
    if (lastLabel) {
      label = lastLabel->text;
      return judged(lastLabel->readable);
    }
  }
  std::optional<int> result;
  try {
    result = UnderLock([&] { return AskLabel(label); });
  } catch (...) {
    // A host that throws has no label to be found by; the search goes on
    // with the other CPUs.
    return SearchLabel::Unreadable;
  }
  if (!result)
    return SearchLabel::Unreadable;
  LogLabel(label);
  return judged(*result == 0);
}

int TargetAdapterChannel::LoadOutFile(std::string fileName,
                                      const Ice::Current &) {
  return Forward(Needs::Host, [&](TargetAdapter &host) {
    host.LoadOutFile(fileName.c_str());
    return 0;
  });
}

int TargetAdapterChannel::GetProcessorID(int &processorId,
                                         const Ice::Current &) {
  processorId = 0;
  return Forward(Needs::HostAndCpuInfo, [&](TargetAdapter &) {
    processorId = cpuInfo->GetProcessorID();
    // Written before the lock is released, unlike the other lines.
    Line(FromLevel3, MarkMessage, "Karvel Server: got processor id  %d",
         processorId);
    return 0;
  });
}

int TargetAdapterChannel::GetProcessorType(int &processorType,
                                           const Ice::Current &) {
  processorType = 0;
  return Forward(
      Needs::HostAndCpuInfo,
      [&](TargetAdapter &) {
        processorType = cpuInfo->GetProcessorType();
        return 0;
      },
      [&](int) {
        Line(FromLevel3, MarkMessage, "Karvel Server: got processor type  %d",
             processorType);
      });
}

int TargetAdapterChannel::GetLabel(std::string &label, const Ice::Current &) {
  label.clear();
  // The host writes into a 260-byte buffer of the library's, not into the
  // reply: its text is cut at the buffer's end.
  return Forward(
      Needs::HostAndCpuInfo, [&](TargetAdapter &) { return AskLabel(label); },
      [&](int) { LogLabel(label); });
}

int TargetAdapterChannel::GetType(int &targetType, const Ice::Current &) {
  targetType = 0;
  return Forward(
      Needs::Host,
      [&](TargetAdapter &host) {
        targetType = host.GetType();
        return 0;
      },
      [&](int) {
        Line(FromLevel3, MarkMessage, "Karvel Server: got type %d", targetType);
      });
}

int TargetAdapterChannel::GetSiliconRevision(int &siliconRevision,
                                             const Ice::Current &) {
  siliconRevision = 0;
  return Forward(
      Needs::Host,
      [&](TargetAdapter &host) {
        siliconRevision = host.GetSiliconRevision();
        return 0;
      },
      [&](int) {
        Line(FromLevel3, MarkMessage, "Karvel Server: got si rev %d",
             siliconRevision);
      });
}

int TargetAdapterChannel::MemoryWrite(MemoryLocation location,
                                      std::pair<const int *, const int *> data,
                                      int length, int &writtenLength,
                                      const Ice::Current &) {
  return WriteMemory(location, data.first, data.second, length, writtenLength);
}

int TargetAdapterChannel::WriteMemory(const MemoryLocation &location,
                                      const int *first, const int *last,
                                      int length, int &writtenLength) {
  return Write(location, {first, last}, length, writtenLength, {});
}

int TargetAdapterChannel::MemoryRead(MemoryLocation location, int length,
                                     MemoryWordSeq &data, int &readLength,
                                     const Ice::Current &) {
  return ReadMemory(location, length, data, readLength);
}

int TargetAdapterChannel::ReadMemory(const MemoryLocation &location, int length,
                                     MemoryWordSeq &data, int &readLength) {
  return Read(location, length, data, readLength, {});
}

int TargetAdapterChannel::MemoryReadTyped(const MemoryLocation &location,
                                          int length, int &targetType,
                                          MemoryWordSeq &data,
                                          int &readLength) {
  targetType = 0;
  TypeStep step;
  step.targetType = &targetType;
  return Read(location, length, data, readLength, step);
}

int TargetAdapterChannel::MemoryWriteTyped(
    const MemoryLocation &location, int assumedType,
    std::pair<const int *, const int *> data, int length, int &targetType,
    int &writtenLength) {
  targetType = 0;
  TypeStep step;
  step.targetType = &targetType;
  step.assumed = assumedType;
  return Write(location, data, length, writtenLength, step);
}

bool TargetAdapterChannel::RunTypeStep(TargetAdapter &host, TypeStep &step) {
  if (!step.targetType)
    return true;
  *step.targetType = host.GetType();
  step.refused = step.assumed && *step.assumed != *step.targetType;
  return !step.refused;
}

void TargetAdapterChannel::LogTypeStep(const TypeStep &step) {
  if (step.targetType)
    Line(FromLevel3, MarkMessage, "Karvel Server: got type %d",
         *step.targetType);
}

int TargetAdapterChannel::Write(const MemoryLocation &location,
                                std::pair<const int *, const int *> data,
                                int length, int &writtenLength, TypeStep step) {
  writtenLength = 0;
  MemoryWordSeq words;
  int *buffer = nullptr;
  auto fillBuffer = [&] {
    const std::optional<std::uint32_t> size = BufferBytes(length);
    if (!size)
      return false;
    writtenLength = length;
    buffer = HostWriteBuffer(data, *size / 4, words);
    return true;
  };
  return Forward(
      Needs::HostAndCpuInfo,
      [&](TargetAdapter &host) {
        if (!RunTypeStep(host, step))
          return MemoryTypeChanged;
        return host.MemoryWrite(buffer, location.address, length,
                                HostPage(location.page));
      },
      [&](int result) {
        LogTypeStep(step);
        if (step.refused) {
          writtenLength = 0;
          return;
        }
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Memory Write adress=0x%x page=%d length=%d   "
             "ret=%d",
             static_cast<unsigned>(location.address), location.page, length,
             result);
      },
      fillBuffer);
}

int TargetAdapterChannel::Read(const MemoryLocation &location, int length,
                               MemoryWordSeq &data, int &readLength,
                               TypeStep step) {
  data.clear();
  readLength = 0;
  auto sizeBuffer = [&] {
    const std::optional<std::uint32_t> size = BufferBytes(length);
    if (!size)
      return false;
    // The reply sequence is the zero-filled buffer itself: no second copy.
    data.assign(*size / 4, 0);
    return true;
  };
  return Forward(
      Needs::HostAndCpuInfo,
      [&](TargetAdapter &host) {
        RunTypeStep(host, step);
        return host.MemoryRead(data.data(), location.address, length,
                               HostPage(location.page));
      },
      [&](int result) {
        if (result == 0)
          readLength = length;
        else
          data.clear();
        LogTypeStep(step);
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Memory Read adress=0x%x page=%d length=%d   "
             "ret=%d",
             static_cast<unsigned>(location.address), location.page, length,
             result);
      },
      sizeBuffer);
}

int TargetAdapterChannel::GetRegisterId(std::string registerName,
                                        int &registerId, const Ice::Current &) {
  registerId = 0;
  return Forward(
      Needs::Host,
      [&](TargetAdapter &host) {
        int id = 0;
        const int result = host.GetRegisterId(registerName.c_str(), &id);
        registerId = id;
        return result;
      },
      [&](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Get register id=%d   ret=%d", registerId, result);
      });
}

int TargetAdapterChannel::RegisterWrite(int registerId, int value,
                                        const Ice::Current &) {
  return Forward(
      Needs::Host,
      [&](TargetAdapter &host) {
        return host.RegisterWrite(registerId, value);
      },
      [&](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Register Write id=%d value=0x%x ret=%d",
             registerId, static_cast<unsigned>(value), result);
      });
}

int TargetAdapterChannel::RegisterRead(int registerId, int &value,
                                       const Ice::Current &) {
  value = 0;
  return Forward(
      Needs::Host,
      [&](TargetAdapter &host) {
        int read = 0;
        const int result = host.RegisterRead(registerId, &read);
        value = read;
        return result;
      },
      [&](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Register Read id=%d value=0x%x ret=%d", registerId,
             static_cast<unsigned>(value), result);
      });
}

int TargetAdapterChannel::ModifyMemoryMap(MemoryLocationPair locations,
                                          const Ice::Current &) {
  return Forward(Needs::Host, [&](TargetAdapter &host) {
    return host.ModifyMemoryMap(locations.first.address,
                                locations.second.address);
  });
}

int TargetAdapterChannel::IsSimulator(bool &simulator, const Ice::Current &) {
  simulator = false;
  return Forward(Needs::Host, [&](TargetAdapter &host) {
    simulator = host.IsSimulator();
    return simulator ? 1 : 0;
  });
}

int TargetAdapterChannel::TargetPause(const Ice::Current &) {
  return Forward(Needs::Host,
                 [](TargetAdapter &host) { return host.TargetPause(); });
}

int TargetAdapterChannel::TargetResume(const Ice::Current &) {
  return Forward(Needs::Host,
                 [](TargetAdapter &host) { return host.TargetResume(); });
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
