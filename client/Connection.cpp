#include "client/Connection.h"

#include "boundary/ProcessState.h"
#include "log/TraceLogSetup.h"
#include "client/TargetAdapterClient.h"
#include "log/LogCall.h"
#include "slice/Bootstrap.h"

#include <memory>
#include <string>

namespace Karvel {
namespace Client {

using Orvo::Mek::Wexen::TargetAdapterClient;
using Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx;

namespace {

// The exception's type name as Ice reports it, without the leading scope.
std::string TypeName(const Ice::Exception &ex) {
  std::string id = ex.ice_id();
  if (id.compare(0, 2, "::") == 0)
    id.erase(0, 2);
  return id;
}

} // namespace

int Connect() {
  ProcessState &state = State();
  RunTraceLogSetup(state.clientLogFileName);
  if (state.clientFactory)
    return 0;

  Bootstrap::KeyedLookup lookup;
  try {
    Bootstrap::BeginKeyedLookup("TargetAdapterFactory", lookup);
    if (lookup.proxyText.empty()) {
      Log::Line(0, Log::MarkMessage,
                "Karvel: Unable to lookup TargetAdapterICE Proxy; Check your "
                "trace_client_config.txt file.");
    } else {
      state.clientFactory =
          Bootstrap::CheckedKeyedProxy<TargetAdapterICEFactoryPrx>(lookup);
      Log::Line(0, Log::MarkMessage,
                "Karvel: connected to target adapter server.");
    }
  } catch (const Ice::Exception &ex) {
    Log::Line(0, Log::MarkError,
              "Karvel: Unable to connect target adapter server - ICE "
              "exception %s ",
              TypeName(ex).c_str());
    Bootstrap::DiscardCommunicator(lookup.communicator);
    return -1;
  } catch (...) {
    Log::Line(0, Log::MarkError,
              "Karvel: Unable to connect target adapter server - Unknown "
              "exception ");
    Bootstrap::DiscardCommunicator(lookup.communicator);
    return -1;
  }
  // Only a found factory keeps its communicator; any other would hold
  // threads that nothing uses.
  if (state.clientFactory)
    state.lookupCommunicators.push_back(lookup.communicator);
  else
    Bootstrap::DiscardCommunicator(lookup.communicator);
  return 0;
}

int CreateAdapter(const char *cpuLabel,
                  Orvo::Mek::Wexen::TargetAdapter **adapterOut) {
  if (adapterOut)
    *adapterOut = nullptr;
  ProcessState &state = State();
  if (!state.clientFactory)
    return 0;
  try {
    auto proxy =
        state.clientFactory->GetTargetAdapter(cpuLabel ? cpuLabel : "");
    if (!proxy)
      return 0;
    auto client = std::make_unique<TargetAdapterClient>(std::move(proxy));
    if (adapterOut)
      *adapterOut = client.release();
  } catch (...) {
    return -1;
  }
  return 0;
}

} // namespace Client
} // namespace Karvel
