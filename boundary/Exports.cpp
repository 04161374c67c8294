// The five entry points. Each runs its Part's top-level flow; the work lives
// in server/, client/ and events/.
#include <Karvel/Karvel.h>

#include "boundary/ProcessState.h"
#include "log/TraceLogSetup.h"
#include "client/Connection.h"
#include "events/EventHandlerRegistry.h"
#include "server/Service.h"

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

extern "C" {

KARVEL_API int NewTargetAdapter(const char *cpuLabel,
                                TargetAdapter **adapterOut) {
  Karvel::ProcessState &state = Karvel::State();
  state.clientMode = true;
  if (adapterOut)
    *adapterOut = nullptr;
  const int connected = Karvel::Client::Connect();
  if (connected < 0)
    return connected;
  return Karvel::Client::CreateAdapter(cpuLabel, adapterOut);
}

KARVEL_API void FreeTargetAdapter(TargetAdapter *adapter) {
  if (!adapter)
    return;
  try {
    delete adapter;
  } catch (...) {
    // Nothing may reach the caller from a destruction.
  }
}

KARVEL_API int SrvAddTargetAdapter(int cpuId, TargetAdapter *adapter) {
  Karvel::ProcessState &state = Karvel::State();
  Karvel::RunTraceLogSetup(state.serverLogFileName);
  if (state.clientMode)
    return 0;
  if (!state.serviceStarted)
    Karvel::Server::StartService();
  return Karvel::Server::PublishAdapter(cpuId, adapter);
}

KARVEL_API int SrvRemoveTargetAdapter(TargetAdapter *adapter) {
  const int result = Karvel::Server::WithdrawAdapter(adapter);
  Karvel::Events::WithdrawEventHandler(adapter);
  return result;
}

KARVEL_API int SrvGetRemoteEventHandler(TargetAdapter *adapter,
                                        TargetAdapterEvent **handlerOut) {
  Karvel::RunTraceLogSetup(Karvel::State().serverLogFileName);
  Karvel::Events::LookupEventBroker();
  Karvel::Events::HandOutEventHandler(adapter, handlerOut);
  return 0;
}
}
