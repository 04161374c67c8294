#include "events/RemoteTargetAdapterEvent.h"

#include "events/CompletionCallbacks.h"
#include "log/LogCall.h"

#include <cstdint>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::Line;
using Karvel::Log::MarkError;
using Karvel::Log::MarkMessage;
using Orvo::Mek::Trace::TargetEventBrokerPrx;

namespace {

constexpr std::uint32_t labelBufferSize = 260;

using Response = std::function<void()>;
using Failure = std::function<void(std::exception_ptr)>;

// One asynchronous broker operation taking the target name.
using AsyncOperation = std::function<void()> (TargetEventBrokerPrx::*)(
    const std::string &, Response, Failure, std::function<void(bool)>,
    const Ice::Context &);

template <class Handler>
bool SendAsync(TargetEventBrokerPrx &broker, AsyncOperation operation,
               const std::string &targetName,
               const std::shared_ptr<Karvel::Events::PendingEvents> &pending) {
  return SendWithCompletion<Handler>(
      pending, [&](Response response, Failure failure) {
        (broker.*operation)(targetName, std::move(response), std::move(failure),
                            nullptr, Ice::noExplicitContext);
      });
}

} // namespace

RemoteTargetAdapterEvent::RemoteTargetAdapterEvent(
    TargetAdapter *adapter, std::shared_ptr<TargetEventBrokerPrx> broker)
    : adapter(adapter), broker(std::move(broker)) {
  if (this->broker)
    pending = Karvel::Events::PendingEvents::For(this->broker);
  if (!adapter)
    return;
  CpuInfo *cpuInfo = nullptr;
  adapter->GetCpuInfo(&cpuInfo);
  if (!cpuInfo)
    return;
  char buffer[labelBufferSize] = {};
  cpuInfo->GetLabel(buffer, labelBufferSize);
  // Whatever the host wrote, the text ends inside the buffer.
  buffer[labelBufferSize - 1] = '\0';
  targetName = buffer;
}

bool RemoteTargetAdapterEvent::Dispatch(int code) {
  TargetEventBrokerPrx &target = *broker;
  switch (code) {
  case 1:
    return SendAsync<AMI_TargetEventBroker_OnPreConnectI>(
        target, &TargetEventBrokerPrx::OnPreConnectAsync, targetName, pending);
  case 2:
    return SendAsync<AMI_TargetEventBroker_OnConnectI>(
        target, &TargetEventBrokerPrx::OnConnectAsync, targetName, pending);
  case 3:
    return SendAsync<AMI_TargetEventBroker_OnPreDisconnectI>(
        target, &TargetEventBrokerPrx::OnPreDisconnectAsync, targetName,
        pending);
  case 4:
    return SendAsync<AMI_TargetEventBroker_OnDisconnectI>(
        target, &TargetEventBrokerPrx::OnDisconnectAsync, targetName, pending);
  case 5:
    // Synchronous: the host waits for the reply, so nothing piles up.
    target.OnTargetPreRun(targetName);
    return true;
  case 6:
    target.OnTargetRun(targetName);
    return true;
  case 7:
    return SendAsync<AMI_TargetEventBroker_OnTargetHaltI>(
        target, &TargetEventBrokerPrx::OnTargetHaltAsync, targetName, pending);
  case 8:
    return SendAsync<AMI_TargetEventBroker_OnBreakpointHitI>(
        target, &TargetEventBrokerPrx::OnBreakpointHitAsync, targetName,
        pending);
  case 9:
    return SendAsync<AMI_TargetEventBroker_OnChangedPCI>(
        target, &TargetEventBrokerPrx::OnChangedPCAsync, targetName, pending);
  default:
    return true; // No broker operation for this code.
  }
}

void RemoteTargetAdapterEvent::OnTargetStateChange(int code) {
  if (!broker || removed)
    return;
  try {
    Line(0, MarkMessage, "Karvel Server: On target %s state change event %d ",
         targetName.c_str(), code);
    // A dropped event is counted instead of dispatched.
    if (!Dispatch(code))
      return;
    Line(0, MarkMessage,
         "Karvel Server: Dispatched target %s state change event %d ",
         targetName.c_str(), code);
  } catch (...) {
    Line(0, MarkError,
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
    Line(0, MarkMessage, "Karvel Server: On file %s download.", file.c_str());
    if (!SendWithCompletion<AMI_TargetEventBroker_OnFileDownloadCompleteI>(
            pending, [&](Response response, Failure failure) {
              broker->OnFileDownloadCompleteAsync(
                  targetName, file, std::move(response), std::move(failure));
            }))
      return;
    Line(0, MarkMessage, "Karvel Server: Dispatched on file %s download.",
         file.c_str());
  } catch (...) {
    Line(0, MarkError,
         "Karvel Server: Exception caught dispatching on file %s download.",
         file.c_str());
  }
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
