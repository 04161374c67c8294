// SPDX-License-Identifier: MIT
#include "events/PendingEvents.h"

#include "log/LogCall.h"

#include <Ice/Communicator.h>
#include <Ice/Properties.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string>

namespace Karvel {
namespace Events {

using Orvo::Mek::Trace::TargetEventBrokerPrx;

PendingEvents::PendingEvents(int limit, std::int64_t byteLimit)
    : limit(limit > 0 ? limit : INT_MAX),
      byteLimit(byteLimit > 0 ? byteLimit
                              : std::numeric_limits<std::int64_t>::max()) {}

namespace {

// An integer property that may be larger than an int; the default when it is
// unset or not a number.
std::int64_t Int64Property(const Ice::PropertiesPtr &properties,
                           const char *name, std::int64_t fallback) {
  const std::string text = properties->getProperty(name);
  if (text.empty())
    return fallback;
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0')
    return fallback;
  return value;
}

} // namespace

std::shared_ptr<PendingEvents>
PendingEvents::Configured(const TargetEventBrokerPrx &broker) {
  const auto properties = broker.ice_getCommunicator()->getProperties();
  return std::make_shared<PendingEvents>(
      properties->getPropertyAsIntWithDefault(LimitProperty, DefaultLimit),
      Int64Property(properties, ByteLimitProperty, DefaultByteLimit));
}

bool PendingEvents::TryAcquire(std::size_t bytes) {
  const auto size = static_cast<std::int64_t>(
      std::min<std::size_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  const bool placed = pending.fetch_add(1, std::memory_order_acq_rel) < limit;
  const std::int64_t before =
      pendingBytes.fetch_add(size, std::memory_order_acq_rel);
  if (placed && size <= byteLimit && before <= byteLimit - size) {
    unsent.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  pendingBytes.fetch_sub(size, std::memory_order_acq_rel);
  pending.fetch_sub(1, std::memory_order_acq_rel);
  unreported.fetch_add(1, std::memory_order_relaxed);
  ReportDrops();
  return false;
}

void PendingEvents::Release(std::size_t bytes) {
  const auto size = static_cast<std::int64_t>(
      std::min<std::size_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  pendingBytes.fetch_sub(size, std::memory_order_acq_rel);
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
