#include "events/PendingEvents.h"

#include "log/LogCall.h"

#include <Ice/Communicator.h>
#include <Ice/Properties.h>

#include <climits>

namespace Karvel {
namespace Events {

using Orvo::Mek::Trace::TargetEventBrokerPrx;

PendingEvents::PendingEvents(int limit) : limit(limit > 0 ? limit : INT_MAX) {}

std::shared_ptr<PendingEvents>
PendingEvents::Configured(const TargetEventBrokerPrx &broker) {
  return std::make_shared<PendingEvents>(
      broker.ice_getCommunicator()
          ->getProperties()
          ->getPropertyAsIntWithDefault(LimitProperty, DefaultLimit));
}

bool PendingEvents::TryAcquire() {
  if (pending.fetch_add(1, std::memory_order_acq_rel) < limit)
    return true;
  pending.fetch_sub(1, std::memory_order_acq_rel);
  unreported.fetch_add(1, std::memory_order_relaxed);
  ReportDrops();
  return false;
}

void PendingEvents::Release() {
  pending.fetch_sub(1, std::memory_order_acq_rel);
  // Drops after the last line are reported as the broker drains.
  if (unreported.load(std::memory_order_relaxed) != 0)
    ReportDrops();
}

void PendingEvents::ReportDrops() {
  // Whoever holds the lock is reporting; nobody waits for it.
  std::unique_lock<std::mutex> lock(reportMutex, std::try_to_lock);
  if (!lock.owns_lock())
    return;
  const auto now = std::chrono::steady_clock::now();
  if (reportedOnce && now - lastReport < std::chrono::seconds(1))
    return;
  const std::uint64_t dropped = unreported.exchange(0);
  if (dropped == 0)
    return;
  reportedOnce = true;
  lastReport = now;
  Log::Line(Log::FromLevel1, Log::MarkError,
            "Karvel Server: Dropped %llu target events; %d sent to the broker "
            "are unanswered.",
            static_cast<unsigned long long>(dropped),
            pending.load(std::memory_order_relaxed));
}

} // namespace Events
} // namespace Karvel
