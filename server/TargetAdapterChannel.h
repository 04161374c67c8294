// SPDX-License-Identifier: MIT
// The servant of one published CPU: forwards every TargetAdapterICE operation
// to one host TargetAdapter and its CpuInfo, one host call at a time.
#ifndef KARVEL_SERVER_TARGETADAPTERCHANNEL_H
#define KARVEL_SERVER_TARGETADAPTERCHANNEL_H

#include "common/RecursiveLock.h"

#include <Karvel/TargetAdapter.h>
#include <TargetAdapterICE.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// What every channel wrapping one host adapter shares: whose turn it is to
/// call that adapter, however many channels publish it, and the calls waiting
/// for their turn. A waiting call holds no thread: the thread whose call
/// frees the adapter runs the next one, so a host call that never returns
/// holds one dispatch thread, not one per caller.
class HostLock : public std::enable_shared_from_this<HostLock> {
public:
  /// Calls that may wait for one host adapter unless configured otherwise.
  static constexpr int DefaultMaxWaiting = 32;

  /// One call: `underLock` runs holding `lock`, then `after` once it is
  /// released but before the next call's turn. `detach`, when set, runs if
  /// the call is queued, before the submitting thread returns, so that the
  /// call can copy what lives only as long as that thread's dispatch.
  struct Job {
    std::function<void()> underLock;
    std::function<void()> after;
    std::function<void()> detach;
    /// Named in the warning for a call that waits long for its turn.
    const char *operation = "";
    std::string label;
    // Set when queued, under the queue's mutex.
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point queuedAt;
    bool warned = false;
  };

  enum class Turn { Ran, Queued, Refused };

  explicit HostLock(int maxWaiting = DefaultMaxWaiting);

  /// Runs `job` on this thread when the adapter is free or this thread's own
  /// call holds it (a call nested in a host call); otherwise queues it, or
  /// refuses it without running it when `maxWaiting` calls wait already.
  /// A thread that ran a job goes on with those queued meanwhile.
  Turn Submit(Job job);
  /// Runs `job` only when Submit would run it at once: false otherwise.
  bool RunIfFree(Job job);
  /// True while some call has the adapter's turn.
  bool Busy();
  /// Whether the running thread is inside a call of this host lock.
  bool HeldHere() const;

  /// Held by whichever thread runs a call's `underLock`.
  Karvel::RecursiveLock lock;
  std::atomic<int> callsUnderLock{0};

private:
  void Drain(Job job);
  /// Writes one warning for each queued call that has waited longer than
  /// the host-wait bound, on a thread of its own for as long as calls wait.
  static void Watch(std::shared_ptr<HostLock> self);
  void WatchQueued();
  void Run(Job &job);
  void RunUnderLock(Job &job);
  static void RunAfter(Job &job);

  const std::size_t maxWaiting;
  std::mutex mutex;
  bool running = false;    // under `mutex`
  std::deque<Job> waiting; // under `mutex`
  bool refusing = false;   // under `mutex`: the refusal line is written once
  bool watching = false;   // under `mutex`: a watcher thread runs
  std::uint64_t queuedCount = 0; // under `mutex`
  std::condition_variable queueChanged;
};

/// What a channel remembers of its host's description, answered when the
/// host adapter is busy instead of waiting for it.
struct HostDescription {
  int processorId = 0;
  int siliconRevision = 0;
  bool simulator = false;
  std::string label;
  int labelStatus = -1;
};

class TargetAdapterChannel
    : public virtual TargetAdapterICE,
      public std::enable_shared_from_this<TargetAdapterChannel> {
public:
  using Failure = std::function<void(std::exception_ptr)>;

  /// `maxTransferBytes` is the largest memory buffer a call may ask for: a
  /// larger one could not travel in an Ice message anyway. `hostLock` is shared
  /// with the other channels of `hostAdapter`; null gives the channel a lock
  /// of its own.
  TargetAdapterChannel(TargetAdapter *hostAdapter,
                       std::uint32_t maxTransferBytes,
                       std::shared_ptr<HostLock> hostLock = nullptr);
  /// Runs on whichever thread drops the last reference, often an Ice thread.
  ~TargetAdapterChannel() override;

  // Dispatched asynchronously: a call that finds the host adapter busy waits
  // in its host lock's queue, not on a dispatch thread. Each answers -1 at once
  // when the queue is full.
  void LoadOutFileAsync(std::string fileName, std::function<void(int)> response,
                        Failure failure, const Ice::Current &) override;
  void GetProcessorIDAsync(std::function<void(int, int)> response,
                           Failure failure, const Ice::Current &) override;
  void GetProcessorTypeAsync(std::function<void(int, int)> response,
                             Failure failure, const Ice::Current &) override;
  void GetLabelAsync(std::function<void(int, const std::string &)> response,
                     Failure failure, const Ice::Current &) override;
  void GetTypeAsync(std::function<void(int, int)> response, Failure failure,
                    const Ice::Current &) override;
  void GetSiliconRevisionAsync(std::function<void(int, int)> response,
                               Failure failure, const Ice::Current &) override;
  void MemoryWriteAsync(MemoryLocation location,
                        std::pair<const int *, const int *> data, int length,
                        std::function<void(int, int)> response, Failure failure,
                        const Ice::Current &) override;
  void MemoryReadAsync(
      MemoryLocation location, int length,
      std::function<void(int, const std::pair<const int *, const int *> &, int)>
          response,
      Failure failure, const Ice::Current &) override;
  void GetRegisterIdAsync(std::string registerName,
                          std::function<void(int, int)> response,
                          Failure failure, const Ice::Current &) override;
  void RegisterWriteAsync(int registerId, int value,
                          std::function<void(int)> response, Failure failure,
                          const Ice::Current &) override;
  void RegisterReadAsync(int registerId, std::function<void(int, int)> response,
                         Failure failure, const Ice::Current &) override;
  void ModifyMemoryMapAsync(MemoryLocationPair locations,
                            std::function<void(int)> response, Failure failure,
                            const Ice::Current &) override;
  void IsSimulatorAsync(std::function<void(int, bool)> response,
                        Failure failure, const Ice::Current &) override;
  void TargetPauseAsync(std::function<void(int)> response, Failure failure,
                        const Ice::Current &) override;
  void TargetResumeAsync(std::function<void(int)> response, Failure failure,
                         const Ice::Current &) override;

  // The same operations for callers inside the process, which wait for the
  // answer on their own thread; a host exception is rethrown.
  int LoadOutFile(std::string fileName, const Ice::Current &);
  int GetProcessorID(int &processorId, const Ice::Current &);
  int GetProcessorType(int &processorType, const Ice::Current &);
  int GetLabel(std::string &label, const Ice::Current &);
  int GetType(int &targetType, const Ice::Current &);
  int GetSiliconRevision(int &siliconRevision, const Ice::Current &);
  int MemoryWrite(MemoryLocation location,
                  std::pair<const int *, const int *> data, int length,
                  int &writtenLength, const Ice::Current &);
  int MemoryRead(MemoryLocation location, int length, MemoryWordSeq &data,
                 int &readLength, const Ice::Current &);
  int GetRegisterId(std::string registerName, int &registerId,
                    const Ice::Current &);
  int RegisterWrite(int registerId, int value, const Ice::Current &);
  int RegisterRead(int registerId, int &value, const Ice::Current &);
  int ModifyMemoryMap(MemoryLocationPair locations, const Ice::Current &);
  int IsSimulator(bool &simulator, const Ice::Current &);
  int TargetPause(const Ice::Current &);
  int TargetResume(const Ice::Current &);

  /// The typed facet's read: the host's GetType, then its MemoryRead, in one
  /// hold of the host adapter's lock, with the lines of both operations.
  /// `targetType` is 0 when the call is refused before the host is called.
  void MemoryReadTypedAsync(
      const MemoryLocation &location, int length,
      std::function<void(int, int, const std::pair<const int *, const int *> &,
                         int)>
          response,
      Failure failure);
  int MemoryReadTyped(const MemoryLocation &location, int length,
                      int &targetType, MemoryWordSeq &data, int &readLength);

  /// The typed facet's write: the host's GetType, then its MemoryWrite only
  /// when the type is `assumedType`, in one hold of the host adapter's lock.
  /// Otherwise MemoryTypeChanged, with the type found and nothing written.
  void MemoryWriteTypedAsync(const MemoryLocation &location, int assumedType,
                             std::pair<const int *, const int *> data,
                             int length,
                             std::function<void(int, int, int)> response,
                             Failure failure);
  int MemoryWriteTyped(const MemoryLocation &location, int assumedType,
                       std::pair<const int *, const int *> data, int length,
                       int &targetType, int &writtenLength);

  /// What a new client reads of the CPU: the answers of GetProcessorID,
  /// GetSiliconRevision, IsSimulator and GetLabel, asked in one hold of the
  /// host adapter's lock. While another call holds it, the answers the host
  /// gave last (at publication at the latest), without waiting; the answer
  /// is -1 with an empty description once the channel is retired.
  void DescribeAsync(std::function<void(int, const HostDescription &)> response,
                     Failure failure);
  /// Asks the host for its description now, on the calling thread, for the
  /// answers Describe gives while the host is busy. False, remembering
  /// nothing, when the host threw, the channel is retired, or another call
  /// holds the host adapter (this never waits).
  bool LearnDescription();

  /// The label the host reported last; empty before any report. Set with
  /// `readable` false when the host refused or failed.
  struct ReportedLabel {
    std::string text;
    bool readable = false;
  };
  std::optional<ReportedLabel> LastLabel();
  /// Asks the host for its label again when no call holds the host adapter,
  /// without waiting otherwise; true when the answer differs from the one
  /// reported before (a host that throws reports no readable label).
  bool RefreshLabel();
  /// `changed` runs, outside the channel's locks, whenever the host reports
  /// a label other than the one it reported before.
  void WatchLabel(std::function<void()> changed);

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

  /// What a listing shows of the CPU.
  struct Listed {
    SearchLabel label = SearchLabel::NoCpuInfo;
    std::string text;
    int targetType = 0;
    bool simulator = false;
    /// Another call held the host adapter: the host's answers of before.
    bool busy = false;
    /// False when busy and the host has not yet told its type and flag.
    bool known = true;
  };
  /// The host's label, target type and simulator flag, asked in one hold of
  /// the host adapter's lock while no other call holds it; while one does,
  /// what the host answered last, without waiting. Empty once retired.
  std::optional<Listed> ListEntry();

  /// Buffer bytes for `length` units by the host's processor type; empty when
  /// the transfer is refused.
  std::optional<std::uint32_t> BufferBytes(int length);

  /// True from the start of Retire on.
  bool Retired() const { return retired.load(); }

  /// Whether the host gave the channel a CpuInfo.
  bool HasCpuInfo() const { return cpuInfo != nullptr; }

  /// The host adapter this channel wraps, null once retired.
  TargetAdapter *HostAdapter() const { return hostAdapter.load(); }

  /// Stops all calls into the host: makes every later call answer -1, then
  /// waits for the calls of other threads in progress. Calls queued on the
  /// host lock answer -1 once they get it, and a call of this channel
  /// that the calling thread is itself inside is not waited for; it finishes
  /// normally. Returns once no further call can reach the host.
  void Retire();

private:
  class Admission;
  /// What a memory operation asks of the host before its transfer, under the
  /// same hold of the lock: nothing, the type, or the type and that it is
  /// the one assumed.
  struct TypeStep {
    bool asked = false;
    int targetType = 0;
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
  struct Nothing {
    void operator()() const {}
  };

  /// Every operation's frame: admits the call (-1 when retired, or when the
  /// CpuInfo is needed and absent), runs `prepare` (-1 when it refuses), then
  /// `hostCall(host)` in the host adapter's turn, `after(result)` once the
  /// lock is released, and `reply(result)`. The call is answered -1 at once
  /// when the host lock's queue is full or the channel was retired before its
  /// turn; `detach` runs when it is queued. A host exception goes to
  /// `failure` instead.
  template <class HostCall, class After, class Reply, class Prepare = Ready,
            class Detach = Nothing>
  void Forward(const char *operation, Needs needs, HostCall hostCall,
               After after, Reply reply, const Failure &failure,
               Prepare prepare = {}, Detach detach = {});

  struct WriteCall;
  struct ReadCall;
  void Write(const MemoryLocation &location,
             std::pair<const int *, const int *> data, int length,
             std::optional<int> assumed,
             std::function<void(int, int, int)> reply, const Failure &failure);
  void
  Read(const MemoryLocation &location, int length, bool typed,
       std::function<void(int, int, const std::pair<const int *, const int *> &,
                          int)>
           reply,
       const Failure &failure);
  /// Read, waited for on the calling thread; a host exception is rethrown.
  int AwaitRead(const MemoryLocation &location, int length, bool typed,
                int &targetType, MemoryWordSeq &data, int &readLength);
  /// Runs the type step (the caller holds the lock); false when the write
  /// must not go ahead.
  static bool RunTypeStep(TargetAdapter &host, TypeStep &step);
  static void LogTypeStep(const TypeStep &step);
  void NotifyRetirement();

  /// The host's label (the caller holds the lock), remembered for the
  /// search.
  int AskLabel(std::string &label);
  void Remember(ReportedLabel reported);
  /// The four description answers (the caller holds the lock), remembered.
  HostDescription AskDescription(TargetAdapter &host, bool logged);
  void RememberType(int targetType);
  void RememberSimulator(bool simulator);
  /// The listing's answers the host gave last, marked busy.
  Listed RememberedListing();
  std::optional<HostDescription> RememberedDescription();

  std::atomic<TargetAdapter *> hostAdapter;
  CpuInfo *cpuInfo = nullptr;
  const std::shared_ptr<HostLock> hostLock;
  const std::uint32_t maxTransferBytes;

  // Admitted calls, and those of them waiting for their turn; Retire waits
  // for the others of other threads.
  std::atomic<int> callsInProgress{0};
  std::atomic<int> waitingForLock{0};
  std::atomic<bool> retired{false};
  std::mutex retireMutex;
  std::condition_variable callsDone;

  // The host's last answers: its label (text, and whether the host answered
  // 0), its description, type and flag; with whoever watches the label.
  std::mutex labelMutex;
  std::optional<ReportedLabel> lastLabel;
  std::optional<HostDescription> lastDescription;
  std::optional<int> lastType;
  std::optional<bool> lastSimulator;
  std::function<void()> labelWatcher;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_SERVER_TARGETADAPTERCHANNEL_H
