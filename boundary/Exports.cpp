// The five exports of the library's boundary. Each runs its top-level flow
// on the process state and hands each role its own part; the work lives in
// server/, client/ and events/. Once the state is torn down at exit, each
// answers as it does when it has nothing to act on.
#include <Karvel/Karvel.h>

#include "boundary/ProcessState.h"
#include "client/Connection.h"
#include "events/EventHandlerRegistry.h"
#include "log/TraceLogSetup.h"
#include "server/Service.h"

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

extern "C" {

KARVEL_API int NewTargetAdapter(const char *cpuLabel,
                                TargetAdapter **adapterOut) {
  if (adapterOut)
    *adapterOut = nullptr;
  const std::shared_ptr<Karvel::ProcessState> state = Karvel::LiveState();
  // As when no CPU is available: no adapter.
  if (!state)
    return 0;
  state->clientMode = true;
  const int connected = Karvel::Client::Connect(state->client);
  if (connected < 0)
    return connected;
  return Karvel::Client::CreateAdapter(state->client, cpuLabel, adapterOut);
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
  const std::shared_ptr<Karvel::ProcessState> state = Karvel::LiveState();
  if (!state)
    return -1;
  Karvel::RunTraceLogSetup(state->server.logFileName);
  if (state->clientMode)
    return 0;
  return Karvel::Server::PublishAdapter(state->server, cpuId, adapter);
}

KARVEL_API int SrvRemoveTargetAdapter(TargetAdapter *adapter) {
  const std::shared_ptr<Karvel::ProcessState> state = Karvel::LiveState();
  if (!state)
    return -1;
  // Events first: a synchronous event that the adapter's call in progress
  // still waits for ends, so that the withdrawal's wait for that call can.
  Karvel::Events::WithdrawEventHandler(state->events, adapter);
  return Karvel::Server::WithdrawAdapter(state->server, adapter);
}

KARVEL_API int SrvGetRemoteEventHandler(TargetAdapter *adapter,
                                        TargetAdapterEvent **handlerOut) {
  const std::shared_ptr<Karvel::ProcessState> state = Karvel::LiveState();
  // As when no broker is reachable: the caller's pointer stays as it was.
  if (!state)
    return 0;
  Karvel::RunTraceLogSetup(state->server.logFileName);
  Karvel::Events::LookupEventBroker(state->events);
  Karvel::Events::HandOutEventHandler(state->events, adapter, handlerOut);
  return 0;
}
}
