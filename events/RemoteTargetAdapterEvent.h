// SPDX-License-Identifier: MIT
// The receiver the debugger gets from SrvGetRemoteEventHandler: turns target
// events into calls on the trace tool's TargetEventBroker.
#ifndef KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H
#define KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H

#include "events/MsvcReceiverView.h"
#include "events/PendingEvents.h"

#include <Karvel/Names.h>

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
  /// The bound, in milliseconds, on the wait of a pre-run or run event for
  /// the broker's reply, read from the broker communicator's properties; 0
  /// or less (the default): no bound. Past it the event counts as failed and
  /// the host's thread goes on, so a dead events link costs each resume this
  /// much instead of Ice's own bound on a lost connection. The other events
  /// never wait and are not bounded by it.
  static constexpr const char *SyncTimeoutKey =
      Karvel::Names::BrokerSyncEventTimeoutKey;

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
  /// This receiver in the layout a host built with Visual Studio expects.
  Karvel::Events::MsvcReceiverView &MsvcView() { return msvcView; }

private:
  /// Sends the broker operation of `code`; codes without one send nothing.
  /// False when the event was dropped at the bound on pending events, or
  /// waited past the bound on synchronous events.
  bool Dispatch(int code);

  /// A synchronous event: the asynchronous call, waited for, so that
  /// MarkRemoved can cancel it.
  /// False when no reply came within the bound: the event was cancelled.
  bool SendAndWait(
      std::function<std::function<void()>(
          std::function<void()>, std::function<void(std::exception_ptr)>)>
          send);
  /// A synchronous event `operation`; false, with its line, when the bound
  /// ended it.
  bool SendSync(
      int code, const char *operation,
      std::function<void()> (Orvo::Mek::Trace::TargetEventBrokerPrx::*call)(
          const std::string &, std::function<void()>,
          std::function<void(std::exception_ptr)>, std::function<void(bool)>,
          const Ice::Context &));

  std::atomic<bool> removed{false};
  std::mutex waitingMutex;
  std::map<int, std::function<void()>> waiting;
  int nextWaiting = 0;
  std::shared_ptr<Orvo::Mek::Trace::TargetEventBrokerPrx> broker;
  int syncTimeout = 0; // milliseconds; 0: none
  // Shared with every receiver of `broker`; null without a broker.
  std::shared_ptr<Karvel::Events::PendingEvents> pending;
  std::string targetName;
  Karvel::Events::MsvcReceiverView msvcView{*this};
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_EVENTS_REMOTETARGETADAPTEREVENT_H
