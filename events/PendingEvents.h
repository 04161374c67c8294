// SPDX-License-Identifier: MIT
// The bound on the asynchronous events handed to Ice but not yet answered by
// the broker, shared by every receiver of the one broker proxy. A broker that
// stops reading would otherwise keep every later event in the debugger's
// memory; past the bound an event is dropped instead, and the drops are
// counted and logged. The bound holds in events and in bytes, so that events
// carrying long texts cannot pile up either.
#ifndef KARVEL_EVENTS_PENDINGEVENTS_H
#define KARVEL_EVENTS_PENDINGEVENTS_H

#include <Karvel/Names.h>

#include <TargetEventBroker.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Karvel {
namespace Events {

class PendingEvents {
public:
  /// Read from the broker communicator's properties; 0 or less: no bound.
  static constexpr const char *LimitProperty = Names::BrokerMaxPendingEventsKey;
  static constexpr int DefaultLimit = 10000;
  /// Bytes, counted as EventBytes counts them; 0 or less: no bound.
  static constexpr const char *ByteLimitProperty =
      Names::BrokerMaxPendingBytesKey;
  static constexpr std::int64_t DefaultByteLimit = 16 * 1024 * 1024;
  /// What Ice keeps for one request besides the texts it carries: the
  /// request object, its marshalled header and the completion handlers.
  static constexpr std::size_t RequestOverhead = 1024;

  PendingEvents(int limit, std::int64_t byteLimit);

  /// The bound that `broker`'s communicator configures.
  static std::shared_ptr<PendingEvents>
  Configured(const Orvo::Mek::Trace::TargetEventBrokerPrx &broker);

  /// The bytes an event carrying `textBytes` bytes of text counts for.
  static std::size_t EventBytes(std::size_t textBytes) {
    return textBytes + RequestOverhead;
  }

  /// Takes a place for one request of `bytes` (EventBytes). False when
  /// either bound would be passed: the event is counted as dropped. Never
  /// blocks.
  bool TryAcquire(std::size_t bytes);
  /// Gives the place back once the request is answered or has failed.
  void Release(std::size_t bytes);
  /// Requests holding a place now.
  int InFlight() const { return pending.load(); }
  /// Ice handed one request holding a place to the socket, or its outcome
  /// came first; call once per request.
  void MarkSent() { unsent.fetch_sub(1, std::memory_order_acq_rel); }
  /// Requests holding a place that Ice has not handed to the socket yet:
  /// those a broker that stopped reading never took.
  int Unsent() const { return unsent.load(); }

private:
  /// Logs the drops not yet logged, at most once a second.
  void ReportDrops();

  const int limit;
  const std::int64_t byteLimit;
  std::atomic<int> pending{0};
  std::atomic<int> unsent{0};
  std::atomic<std::int64_t> pendingBytes{0};
  std::atomic<std::uint64_t> unreported{0};
  std::mutex reportMutex;
  bool reportedOnce = false;
  std::chrono::steady_clock::time_point lastReport;
};

} // namespace Events
} // namespace Karvel

#endif // KARVEL_EVENTS_PENDINGEVENTS_H
