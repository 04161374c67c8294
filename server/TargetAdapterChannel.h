// SPDX-License-Identifier: MIT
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// What every channel wrapping one host adapter shares: the lock that
/// serialises the calls into that adapter, however many channels publish it,
/// and how many host calls hold it.
struct HostLock {
  Karvel::RecursiveLock lock;
  std::atomic<int> callsUnderLock{0};
};

class TargetAdapterChannel : public virtual TargetAdapterICE {
public:
  /// `maxTransferBytes` is the largest memory buffer a call may ask for: a
  /// larger one could not travel in an Ice message anyway. `hostLock` is shared
  /// with the other channels of `hostAdapter`; null gives the channel a lock
  /// of its own.
  TargetAdapterChannel(TargetAdapter *hostAdapter,
                       std::uint32_t maxTransferBytes,
                       std::shared_ptr<HostLock> hostLock = nullptr);
  /// Runs on whichever thread drops the last reference, often an Ice thread.
  ~TargetAdapterChannel() override;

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

  /// The memory operations without Ice's dispatch context, for any servant
  /// that serves this CPU's memory: the same sizing, lock and log line as the
  /// Slice operations above, which call them.
  int WriteMemory(const MemoryLocation &location, const int *first,
                  const int *last, int length, int &writtenLength);
  int ReadMemory(const MemoryLocation &location, int length,
                 MemoryWordSeq &data, int &readLength);

  /// The typed facet's read: the host's GetType, then its MemoryRead, in one
  /// hold of the host adapter's lock, with the lines of both operations.
  /// `targetType` is 0 when the call is refused before the host is called.
  int MemoryReadTyped(const MemoryLocation &location, int length,
                      int &targetType, MemoryWordSeq &data, int &readLength);

  /// The typed facet's write: the host's GetType, then its MemoryWrite only
  /// when the type is `assumedType`, in one hold of the host adapter's lock.
  /// Otherwise MemoryTypeChanged, with the type found and nothing written.
  int MemoryWriteTyped(const MemoryLocation &location, int assumedType,
                       std::pair<const int *, const int *> data, int length,
                       int &targetType, int &writtenLength);

  /// What the factory's search learns of a channel.
  enum class SearchLabel {
    Read,       ///< `label` holds the host's label
    NoCpuInfo,  ///< no host or no CpuInfo: the channel has no label to read
    Unreadable, ///< retired, or the host refused or threw: never matches
  };

  /// The label for the factory's search, through one admission. Asked of the
  /// host as GetLabel does while no other host call holds the host adapter;
  /// while one does, the answer the host last gave, so that a slow call on
  /// this CPU does not hold up searches for others. A host that refuses the
  /// 260-byte buffer (a longer label) or fails has no label to be found by,
  /// not the empty one.
  SearchLabel LabelForSearch(std::string &label);

  /// Buffer bytes for `length` units by the host's processor type; empty when
  /// the transfer is refused.
  std::optional<std::uint32_t> BufferBytes(int length);

  /// The host adapter this channel wraps, null once retired.
  TargetAdapter *HostAdapter() const { return hostAdapter.load(); }

  /// Stops all calls into the host: makes every later call answer -1, then
  /// waits for the calls of other threads in progress. Calls queued on the
  /// hostLock's lock answer -1 once they get it, and a call of this channel
  /// that the calling thread is itself inside is not waited for; it finishes
  /// normally. Returns once no further call can reach the host.
  void Retire();

private:
  class Admission;
  /// What a memory operation asks of the host before its transfer, under the
  /// same hold of the lock: nothing, the type, or the type and that it is
  /// the one assumed.
  struct TypeStep {
    int *targetType = nullptr;
    std::optional<int> assumed;
    bool refused = false;
  };
  enum class Needs { Host, HostAndCpuInfo };
  struct NoLine {
    void operator()(int) const {}
  };
  struct Ready {
    bool operator()() const { return true; }
  };

  /// Every operation's frame: admits the call (-1 when retired, or when the
  /// CpuInfo is needed and absent), runs `prepare` (-1 when it refuses), then
  /// `hostCall(host)` under the host lock, and `after(result)` once the
  /// lock is released.
  template <class HostCall, class After = NoLine, class Prepare = Ready>
  int Forward(const char *operation, Needs needs, HostCall hostCall,
              After after = {}, Prepare prepare = {});

  int Write(const MemoryLocation &location,
            std::pair<const int *, const int *> data, int length,
            int &writtenLength, TypeStep step);
  int Read(const MemoryLocation &location, int length, MemoryWordSeq &data,
           int &readLength, TypeStep step);
  /// Runs the type step (the caller holds the lock); false when the write
  /// must not go ahead.
  static bool RunTypeStep(TargetAdapter &host, TypeStep &step);
  static void LogTypeStep(const TypeStep &step);

  /// Runs `hostCall` under the host lock; empty, without calling it,
  /// when the channel was retired while the call waited for the lock. A
  /// wait that lasts writes one warning naming `operation`.
  template <class HostCall>
  std::optional<int> UnderLock(const char *operation, HostCall hostCall);
  void NotifyRetirement();

  /// The label the host gave last; empty before it gave one.
  std::string RememberedLabel();
  /// The host's label (the caller holds the lock), remembered for the
  /// search.
  int AskLabel(std::string &label);

  std::atomic<TargetAdapter *> hostAdapter;
  CpuInfo *cpuInfo = nullptr;
  const std::shared_ptr<HostLock> hostLock;
  const std::uint32_t maxTransferBytes;

  // Admitted calls, and those of them queued on the host lock; Retire waits
  // for the others of other threads.
  std::atomic<int> callsInProgress{0};
  std::atomic<int> waitingForLock{0};
  std::atomic<bool> retired{false};
  std::mutex retireMutex;
  std::condition_variable callsDone;

  // The host's last answer to GetLabel: its text, and whether it was a label
  // (the host answered 0).
  struct Remembered {
    std::string text;
    bool readable = false;
  };
  std::mutex labelMutex;
  std::optional<Remembered> lastLabel;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERCHANNEL_H
