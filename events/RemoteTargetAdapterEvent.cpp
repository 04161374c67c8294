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
void SendAsync(TargetEventBrokerPrx &broker, AsyncOperation operation,
               const std::string &targetName) {
  SendWithCompletion<Handler>([&](Response response, Failure failure) {
    (broker.*operation)(targetName, std::move(response), std::move(failure),
                        nullptr, Ice::noExplicitContext);
  });
}

} // namespace

RemoteTargetAdapterEvent::RemoteTargetAdapterEvent(
    TargetAdapter *adapter, std::shared_ptr<TargetEventBrokerPrx> broker)
    : adapter(adapter), broker(std::move(broker)) {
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

void RemoteTargetAdapterEvent::Dispatch(int code) {
  TargetEventBrokerPrx &target = *broker;
  switch (code) {
  case 1:
    return SendAsync<AMI_TargetEventBroker_OnPreConnectI>(
        target, &TargetEventBrokerPrx::OnPreConnectAsync, targetName);
  case 2:
    return SendAsync<AMI_TargetEventBroker_OnConnectI>(
        target, &TargetEventBrokerPrx::OnConnectAsync, targetName);
  case 3:
    return SendAsync<AMI_TargetEventBroker_OnPreDisconnectI>(
        target, &TargetEventBrokerPrx::OnPreDisconnectAsync, targetName);
  case 4:
    return SendAsync<AMI_TargetEventBroker_OnDisconnectI>(
        target, &TargetEventBrokerPrx::OnDisconnectAsync, targetName);
  case 5:
    return target.OnTargetPreRun(targetName);
  case 6:
    return target.OnTargetRun(targetName);
  case 7:
    return SendAsync<AMI_TargetEventBroker_OnTargetHaltI>(
        target, &TargetEventBrokerPrx::OnTargetHaltAsync, targetName);
  case 8:
    return SendAsync<AMI_TargetEventBroker_OnBreakpointHitI>(
        target, &TargetEventBrokerPrx::OnBreakpointHitAsync, targetName);
  case 9:
    return SendAsync<AMI_TargetEventBroker_OnChangedPCI>(
        target, &TargetEventBrokerPrx::OnChangedPCAsync, targetName);
  default:
    return; // No broker operation for this code.
  }
}

void RemoteTargetAdapterEvent::OnTargetStateChange(int code) {
  if (!broker || removed)
    return;
  try {
    Line(0, MarkMessage, "Karvel Server: On target %s state change event %d ",
         targetName.c_str(), code);
    Dispatch(code);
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
    SendWithCompletion<AMI_TargetEventBroker_OnFileDownloadCompleteI>(
        [&](Response response, Failure failure) {
          broker->OnFileDownloadCompleteAsync(
              targetName, file, std::move(response), std::move(failure));
        });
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
