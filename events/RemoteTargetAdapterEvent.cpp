// SPDX-License-Identifier: MIT
#include "events/RemoteTargetAdapterEvent.h"

#include "common/HostCall.h"
#include "common/HostLabel.h"
#include "events/CompletionCallbacks.h"
#include "log/LogCall.h"

#include <Ice/Ice.h>

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <vector>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::FromLevel1;
using Karvel::Log::Line;
using Karvel::Log::MarkError;
using Karvel::Log::MarkMessage;
using Orvo::Mek::Trace::TargetEventBrokerPrx;

namespace {

using Response = std::function<void()>;
using Failure = std::function<void(std::exception_ptr)>;
using Sent = std::function<void(bool)>;

// One asynchronous broker operation taking the target name.
using AsyncOperation = std::function<void()> (TargetEventBrokerPrx::*)(
    const std::string &, Response, Failure, std::function<void(bool)>,
    const Ice::Context &);

bool SendAsync(TargetEventBrokerPrx &broker, AsyncOperation operation,
               const std::string &targetName,
               const std::shared_ptr<Karvel::Events::PendingEvents> &pending) {
  return SendWithCompletion(
      pending, Karvel::Events::PendingEvents::EventBytes(targetName.size()),
      [&](Response response, Failure failure, Sent sent) {
        (broker.*operation)(targetName, std::move(response), std::move(failure),
                            std::move(sent), Ice::noExplicitContext);
      });
}

} // namespace

RemoteTargetAdapterEvent::RemoteTargetAdapterEvent(
    TargetAdapter *adapter, std::shared_ptr<TargetEventBrokerPrx> broker,
    std::shared_ptr<Karvel::Events::PendingEvents> pending)
    : broker(std::move(broker)), pending(std::move(pending)) {
  if (this->broker)
    syncTimeout = std::max(
        0,
        this->broker->ice_getCommunicator()->getProperties()->getPropertyAsInt(
            SyncTimeoutKey));
  if (!adapter)
    return;
  CpuInfo *cpuInfo = nullptr;
  Karvel::CallHost([&] { adapter->GetCpuInfo(&cpuInfo); });
  if (!cpuInfo)
    return;
  Karvel::ReadLabel(*cpuInfo, targetName);
}

bool RemoteTargetAdapterEvent::Dispatch(int code) {
  TargetEventBrokerPrx &target = *broker;
  switch (code) {
  case Karvel::PreConnect:
    return SendAsync(target, &TargetEventBrokerPrx::OnPreConnectAsync,
                     targetName, pending);
  case Karvel::Connect:
    return SendAsync(target, &TargetEventBrokerPrx::OnConnectAsync, targetName,
                     pending);
  case Karvel::PreDisconnect:
    return SendAsync(target, &TargetEventBrokerPrx::OnPreDisconnectAsync,
                     targetName, pending);
  case Karvel::Disconnect:
    return SendAsync(target, &TargetEventBrokerPrx::OnDisconnectAsync,
                     targetName, pending);
  case Karvel::PreRun:
    // Synchronous: the host waits for the reply, so nothing piles up.
    return SendSync(code, "OnTargetPreRun",
                    &TargetEventBrokerPrx::OnTargetPreRunAsync);
  case Karvel::Run:
    return SendSync(code, "OnTargetRun",
                    &TargetEventBrokerPrx::OnTargetRunAsync);
  case Karvel::Halt:
    return SendAsync(target, &TargetEventBrokerPrx::OnTargetHaltAsync,
                     targetName, pending);
  case Karvel::BreakpointHit:
    return SendAsync(target, &TargetEventBrokerPrx::OnBreakpointHitAsync,
                     targetName, pending);
  case Karvel::ChangedPC:
    return SendAsync(target, &TargetEventBrokerPrx::OnChangedPCAsync,
                     targetName, pending);
  default:
    return true; // No broker operation for this code.
  }
}

bool RemoteTargetAdapterEvent::SendSync(
    int code, const char *operation,
    std::function<void()> (TargetEventBrokerPrx::*call)(
        const std::string &, Response, Failure, std::function<void(bool)>,
        const Ice::Context &)) {
  TargetEventBrokerPrx &target = *broker;
  if (SendAndWait([&](Response response, Failure failure) {
        return (target.*call)(targetName, std::move(response),
                              std::move(failure), nullptr,
                              Ice::noExplicitContext);
      }))
    return true;
  Line(FromLevel1, MarkError,
       "Karvel Server: No reply to %s of target %s within %d ms (%s); "
       "going on without it (state change event %d) ",
       operation, targetName.c_str(), syncTimeout, SyncTimeoutKey, code);
  return false;
}

bool RemoteTargetAdapterEvent::SendAndWait(
    std::function<std::function<void()>(Response, Failure)> send) {
  auto outcome = std::make_shared<std::promise<void>>();
  std::future<void> done = outcome->get_future();
  std::function<void()> cancel =
      send([outcome] { outcome->set_value(); },
           [outcome](std::exception_ptr ex) { outcome->set_exception(ex); });
  int ticket = 0;
  {
    std::lock_guard<std::mutex> guard(waitingMutex);
    ticket = nextWaiting++;
    waiting[ticket] = cancel;
  }
  // Removed meanwhile: MarkRemoved may have looked before this call was
  // entered.
  if (removed.load())
    cancel();
  struct Forget {
    RemoteTargetAdapterEvent &event;
    int ticket;
    ~Forget() {
      std::lock_guard<std::mutex> guard(event.waitingMutex);
      event.waiting.erase(ticket);
    }
  } forget{*this, ticket};
  if (syncTimeout > 0 && done.wait_for(std::chrono::milliseconds(
                             syncTimeout)) == std::future_status::timeout) {
    // Ends the call: a reply that comes later finds nothing waiting.
    cancel();
    return false;
  }
  done.get();
  return true;
}

void RemoteTargetAdapterEvent::MarkRemoved() {
  removed.store(true);
  // Ice's cancel runs outside the lock: it may complete the call on this
  // thread, and no code but ours runs under a lock of ours.
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard<std::mutex> guard(waitingMutex);
    for (const auto &entry : waiting)
      cancels.push_back(entry.second);
  }
  for (const auto &cancel : cancels)
    cancel();
}

void RemoteTargetAdapterEvent::OnTargetStateChange(int code) {
  if (!broker || removed)
    return;
  try {
    Line(FromLevel1, MarkMessage,
         "Karvel Server: On target %s state change event %d ",
         targetName.c_str(), code);
    // A dropped event is counted instead of dispatched, and a synchronous
    // one past its bound has its own line.
    if (!Dispatch(code))
      return;
    Line(FromLevel1, MarkMessage,
         "Karvel Server: Dispatched target %s state change event %d ",
         targetName.c_str(), code);
  } catch (...) {
    Line(FromLevel1, MarkError,
         "Karvel Server: Exception caught during dispatching target %s state "
         "change event %d ",
         targetName.c_str(), code);
  }
}

void RemoteTargetAdapterEvent::OnFileDownload(const char *fileName) {
  if (!broker || removed)
    return;
  // A null name travels as the empty text.
  const std::string file = fileName ? fileName : "";
  try {
    Line(FromLevel1, MarkMessage, "Karvel Server: On file %s download.",
         file.c_str());
    const std::size_t bytes = Karvel::Events::PendingEvents::EventBytes(
        targetName.size() + file.size());
    if (!SendWithCompletion(pending, bytes,
                            [&](Response response, Failure failure, Sent sent) {
                              broker->OnFileDownloadCompleteAsync(
                                  targetName, file, std::move(response),
                                  std::move(failure), std::move(sent));
                            }))
      return;
    Line(FromLevel1, MarkMessage,
         "Karvel Server: Dispatched on file %s download.", file.c_str());
  } catch (...) {
    Line(FromLevel1, MarkError,
         "Karvel Server: Exception caught dispatching on file %s download.",
         file.c_str());
  }
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
