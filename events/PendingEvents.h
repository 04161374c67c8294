// The bound on the asynchronous events handed to Ice but not yet answered by
// the broker, shared by every receiver of the one broker proxy. A broker that
// stops reading would otherwise keep every later event in the debugger's
// memory; past the bound an event is dropped instead, and the drops are
// counted and logged.
#ifndef KARVEL_EVENTS_PENDINGEVENTS_H
#define KARVEL_EVENTS_PENDINGEVENTS_H

#include <Karvel/Names.h>

#include <TargetEventBroker.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Karvel {
namespace Events {

class PendingEvents {
public:
  /// Read from the broker communicator's properties; 0 or less: no bound.
  static constexpr auto LimitKey =
      Names::JoinKey(Names::BrokerName, ".MaxPendingEvents");
  static constexpr const char *LimitProperty = LimitKey.text;
  static constexpr int DefaultLimit = 10000;

  explicit PendingEvents(int limit);

  /// The bound that `broker`'s communicator configures.
  static std::shared_ptr<PendingEvents>
  Configured(const Orvo::Mek::Trace::TargetEventBrokerPrx &broker);

  /// Takes a place for one request. False when the bound is reached: the
  /// event is counted as dropped. Never blocks.
  bool TryAcquire();
  /// Gives the place back once the request is answered or has failed.
  void Release();
  /// Requests holding a place now.
  int InFlight() const { return pending.load(); }

private:
  /// Logs the drops not yet logged, at most once a second.
  void ReportDrops();

  const int limit;
  std::atomic<int> pending{0};
  std::atomic<std::uint64_t> unreported{0};
  std::mutex reportMutex;
  bool reportedOnce = false;
  std::chrono::steady_clock::time_point lastReport;
};

} // namespace Events
} // namespace Karvel

#endif // KARVEL_EVENTS_PENDINGEVENTS_H
