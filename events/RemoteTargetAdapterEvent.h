// SPDX-License-Identifier: MIT
// The receiver the debugger gets from SrvGetRemoteEventHandler: turns target
// events into calls on the trace tool's TargetEventBroker.
#ifndef KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H
#define KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H

#include "events/PendingEvents.h"

#include <Karvel/TargetAdapter.h>
#include <TargetEventBroker.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Orvo {
namespace Mek {
namespace Wexen {

class RemoteTargetAdapterEvent : public TargetAdapterEvent {
public:
  /// Reads the label of `adapter` (may be null) once, as the target name.
  RemoteTargetAdapterEvent(
      TargetAdapter *adapter,
      std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> broker,
      std::shared_ptr<Karvel::Events::PendingEvents> pending);
  ~RemoteTargetAdapterEvent() override = default;

  void OnTargetStateChange(int code) override;
  void OnFileDownload(const char *fileName) override;
  void OnNotify() override {}
  void OnNotifyValue(int) override {}

  /// From now on every event is ignored, and a synchronous event still
  /// waiting for the broker ends at once: the withdrawal of the adapter may
  /// be waiting for the host call that raised it.
  void MarkRemoved();
  const std::string &TargetName() const { return targetName; }

private:
  /// Sends the broker operation of `code`; codes without one send nothing.
  /// False when the event was dropped at the bound on pending events.
  bool Dispatch(int code);

  /// A synchronous event: the asynchronous call, waited for, so that
  /// MarkRemoved can cancel it.
  void SendAndWait(
      std::function<std::function<void()>(
          std::function<void()>, std::function<void(std::exception_ptr)>)>
          send);

  std::atomic<bool> removed{false};
  std::mutex waitingMutex;
  std::map<int, std::function<void()>> waiting;
  int nextWaiting = 0;
  std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> broker;
  // Shared with every receiver of `broker`; null without a broker.
  std::shared_ptr<Karvel::Events::PendingEvents> pending;
  std::string targetName;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H
