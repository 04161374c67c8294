// SPDX-License-Identifier: MIT
#include "client/Connection.h"

#include "bootstrap/Bootstrap.h"
#include "client/TargetAdapterClient.h"
#include "log/IceExceptionText.h"
#include "log/LogCall.h"

#include <Karvel/Names.h>

#include <memory>
#include <string>

namespace Karvel {
namespace Client {

using Orvo::Mek::Wexen::TargetAdapterClient;
using Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx;

bool ClientState::Stop(CallGate::Deadline grace, CallGate::Deadline deadline) {
  calls->Close();
  const bool destroyed = communicators.Stop(grace, deadline);
  return calls->WaitUntilEmpty(deadline) && destroyed;
}

int Connect(ClientState &state) {
  if (state.factory)
    return 0;
  Bootstrap::KeyedObject<TargetAdapterICEFactoryPrx> found;
  try {
    found = Bootstrap::LookUpKeyed<TargetAdapterICEFactoryPrx>(
        Names::FactoryProxyKey, state.communicators);
  } catch (const Ice::Exception &ex) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel: Unable to connect target adapter server - ICE "
              "exception %s ",
              Log::IceTypeName(ex).c_str());
    return -1;
  } catch (...) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel: Unable to connect target adapter server - Unknown "
              "exception ");
    return -1;
  }
  if (!found.configured) {
    Log::Line(Log::FromLevel1, Log::MarkMessage,
              "Karvel: Unable to lookup TargetAdapterICE Proxy; Check your "
              "trace_client_config.txt file.");
    return 0;
  }
  Log::Line(Log::FromLevel1, Log::MarkMessage,
            "Karvel: connected to target adapter server.");
  // Only a found factory keeps its communicator; any other would hold
  // threads that nothing uses.
  if (found.proxy) {
    state.communicator = std::move(found.holder);
    state.factory = std::move(found.proxy);
  }
  return 0;
}

int CreateAdapter(ClientState &state, const char *cpuLabel,
                  Orvo::Mek::Wexen::TargetAdapter **adapterOut) {
  if (adapterOut)
    *adapterOut = nullptr;
  if (!state.factory)
    return 0;
  try {
    auto proxy = state.factory->GetTargetAdapter(cpuLabel ? cpuLabel : "");
    if (!proxy)
      return 0;
    auto client =
        std::make_unique<TargetAdapterClient>(std::move(proxy), state.calls);
    if (adapterOut)
      *adapterOut = client.release();
  } catch (...) {
    return -1;
  }
  return 0;
}

} // namespace Client
} // namespace Karvel
