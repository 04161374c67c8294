// The servant of one published CPU: forwards every TargetAdapterICE operation
// to one host TargetAdapter and its CpuInfo, one host call at a time.
#ifndef KARVEL_SERVER_TARGETADAPTERCHANNEL_H
#define KARVEL_SERVER_TARGETADAPTERCHANNEL_H

#include "common/RecursiveLock.h"

#include <Karvel/TargetAdapter.h>
#include <TargetAdapterICE.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterChannel : public virtual TargetAdapterICE {
public:
  /// `maxTransferBytes` is the largest memory buffer a call may ask for: a
  /// larger one could not travel in an Ice message anyway.
  TargetAdapterChannel(TargetAdapter *hostAdapter,
                       std::uint32_t maxTransferBytes);
  ~TargetAdapterChannel() override = default;

  int LoadOutFile(std::string fileName, const Ice::Current &) override;
  int GetProcessorID(int &processorId, const Ice::Current &) override;
  int GetProcessorType(int &processorType, const Ice::Current &) override;
  int GetLabel(std::string &label, const Ice::Current &) override;
  int GetType(int &targetType, const Ice::Current &) override;
  int GetSiliconRevision(int &siliconRevision, const Ice::Current &) override;
  int MemoryWrite(MemoryLocation location,
                  std::pair<const int *, const int *> data, int length,
                  int &writtenLength, const Ice::Current &) override;
  int MemoryRead(MemoryLocation location, int length, MemoryWordSeq &data,
                 int &readLength, const Ice::Current &) override;
  int GetRegisterId(std::string registerName, int &registerId,
                    const Ice::Current &) override;
  int RegisterWrite(int registerId, int value, const Ice::Current &) override;
  int RegisterRead(int registerId, int &value, const Ice::Current &) override;
  int ModifyMemoryMap(MemoryLocationPair locations,
                      const Ice::Current &) override;
  int IsSimulator(bool &simulator, const Ice::Current &) override;
  int TargetPause(const Ice::Current &) override;
  int TargetResume(const Ice::Current &) override;

  /// Buffer bytes for `length` units by the host's processor type; empty when
  /// the transfer is refused.
  std::optional<std::uint32_t> TransferSize(int length);

  /// The host adapter this channel wraps, null once retired.
  TargetAdapter *HostAdapter() const { return hostAdapter.load(); }

  /// Stops all calls into the host: waits for calls in progress, then makes
  /// every later call answer -1. Returns once no call can reach the host.
  void Retire();

private:
  class Call;

  /// Runs one host call under the channel's lock.
  template <class HostCall> auto Locked(HostCall hostCall) {
    std::lock_guard<Karvel::RecursiveLock> guard(lock);
    return hostCall();
  }

  std::atomic<TargetAdapter *> hostAdapter;
  CpuInfo *cpuInfo = nullptr;
  Karvel::RecursiveLock lock;
  const std::uint32_t maxTransferBytes;

  // Calls between their guard and their end; Retire waits for them.
  std::mutex callsMutex;
  std::condition_variable callsDone;
  int callsInProgress = 0;
  bool retired = false;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERCHANNEL_H
