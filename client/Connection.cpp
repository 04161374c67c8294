// SPDX-License-Identifier: MIT
#include "client/Connection.h"

#include "bootstrap/Bootstrap.h"
#include "client/TargetAdapterClient.h"
#include "log/IceExceptionText.h"
#include "log/LogCall.h"

#include <Karvel/Names.h>

#include <KarvelLookup.h>

#include <memory>
#include <optional>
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

namespace {

using Orvo::Mek::Wexen::TargetAdapterICEPrx;

// A peer that serves no lookup facet answers in one of three ways: Ice's
// reply for a facet it does not serve, for an operation its servant there
// lacks, or, through a servant locator that knows only the factory itself,
// for an object it does not have.
bool LookupMissing(const Ice::Exception &ex) {
  return dynamic_cast<const Ice::FacetNotExistException *>(&ex) ||
         dynamic_cast<const Ice::OperationNotExistException *>(&ex) ||
         dynamic_cast<const Ice::ObjectNotExistException *>(&ex);
}

struct Found {
  std::shared_ptr<TargetAdapterICEPrx> proxy;
  std::optional<TargetAdapterClient::Description> description;
};

// The CPU and its description in one request through the lookup facet, or,
// from a peer without it, GetTargetAdapter's answer alone.
Found FindCpu(ClientState &state, const std::string &label) {
  Found found;
  if (!state.lookupMissing) {
    try {
      if (!state.lookup)
        state.lookup = Ice::uncheckedCast<Karvel::Lookup::CpuLookupPrx>(
            state.factory, Karvel::Names::LookupFacet);
      Karvel::Lookup::CpuDescription description;
      found.proxy = Karvel::Client::GatedProxy<Karvel::Lookup::CpuLookupPrx>(
                        state.lookup, state.calls)
                        ->Find(label, description);
      found.description = TargetAdapterClient::Description{
          description.processorId, description.siliconRevision,
          description.simulator, description.label};
      return found;
    } catch (const Ice::Exception &ex) {
      if (!LookupMissing(ex))
        throw;
      // Remembered: an older debugger stays as it is while this one runs.
      state.lookupMissing = true;
    }
  }
  found.proxy = Karvel::Client::GatedProxy<TargetAdapterICEFactoryPrx>(
                    state.factory, state.calls)
                    ->GetTargetAdapter(label);
  return found;
}

} // namespace

int CreateAdapter(ClientState &state, const char *cpuLabel,
                  Orvo::Mek::Wexen::TargetAdapter **adapterOut) {
  if (adapterOut)
    *adapterOut = nullptr;
  if (!state.factory)
    return 0;
  const std::string label = cpuLabel ? cpuLabel : "";
  try {
    Found found = FindCpu(state, label);
    // No such CPU: no failure, and no line, as for any label not found.
    if (!found.proxy)
      return 0;
    // A CPU a registry resolves, with no registry to ask: every call would
    // fail, so the creation does, as it did when it asked the CPU itself.
    if (found.proxy->ice_getEndpoints().empty() &&
        !found.proxy->ice_getLocator()) {
      Log::Line(Log::FromLevel1, Log::MarkError,
                "Karvel: Unable to create target adapter \"%s\" - its proxy "
                "names adapter id %s, and no Ice.Default.Locator resolves it ",
                label.c_str(), found.proxy->ice_getAdapterId().c_str());
      return -1;
    }
    auto client = std::make_unique<TargetAdapterClient>(
        std::move(found.proxy), state.calls, std::move(found.description));
    if (adapterOut)
      *adapterOut = client.release();
  } catch (const Ice::ObjectNotExistException &) {
    // Withdrawn between the factory's answer and the first call to it: the
    // CPU is gone, which is no failure of the connection.
    return 0;
  } catch (const Ice::Exception &ex) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel: Unable to create target adapter \"%s\" - ICE "
              "exception %s ",
              label.c_str(), Log::IceTypeName(ex).c_str());
    return -1;
  } catch (const std::exception &ex) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel: Unable to create target adapter \"%s\" - exception %s ",
              label.c_str(), ex.what());
    return -1;
  } catch (...) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel: Unable to create target adapter \"%s\" - Unknown "
              "exception ",
              label.c_str());
    return -1;
  }
  return 0;
}

} // namespace Client
} // namespace Karvel
