#include "server/Service.h"

#include "boundary/ProcessState.h"
#include "log/LogCall.h"
#include "server/TargetAdapterChannel.h"
#include "server/TargetAdapterFactory.h"
#include "slice/Bootstrap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <sstream>

namespace Karvel {
namespace Server {

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterChannel;
using Orvo::Mek::Wexen::TargetAdapterFactory;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

namespace {

constexpr const char *factoryName = "TargetAdapterFactory";

void LogException(const Ice::Exception &ex) {
  if (!Log::Passes(0))
    return;
  std::ostringstream printed;
  printed << ex;
  // Ice prints some exceptions over several lines; a log line stays one line.
  std::string text = printed.str();
  std::replace(text.begin(), text.end(), '\n', ' ');
  Log::Line(0, Log::MarkError, "Karvel Server: %s", text.c_str());
}

// Ice's own message limit: a transfer buffer above it could never travel.
std::uint32_t MaxTransferBytes(const std::shared_ptr<Ice::Communicator> &ic) {
  const int kib = ic->getProperties()->getPropertyAsIntWithDefault(
      "Ice.MessageSizeMax", 1024);
  if (kib <= 0 || static_cast<std::uint64_t>(kib) * 1024 >
                      std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(kib) * 1024;
}

std::uintptr_t PointerValue(const void *pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

void Retire(const TargetAdapterFactory::Published &published) {
  try {
    State().factoryAdapter->remove(published.proxy->ice_getIdentity());
  } catch (const Ice::NotRegisteredException &) {
    // Already gone from the object adapter.
  } catch (const Ice::ObjectAdapterDeactivatedException &) {
  }
  published.channel->Retire();
}

} // namespace

int StartService() {
  ProcessState &state = State();
  Log::Line(0, Log::MarkMessage, "Karvel Server: initializing service");
  try {
    auto properties = Bootstrap::LoadConfiguration();
    // A handle from an earlier attempt is released, not destroyed.
    state.serviceCommunicator = Bootstrap::CreateCommunicator(properties);
    if (!state.serviceCommunicator)
      return -1;
    state.factoryAdapter =
        state.serviceCommunicator->createObjectAdapter(factoryName);
    auto servant = std::make_shared<TargetAdapterFactory>();
    state.factoryServant = servant.get();
    state.factoryAdapter->add(servant, Ice::stringToIdentity(factoryName));
    state.factoryAdapter->activate();
  } catch (const Ice::Exception &ex) {
    LogException(ex);
    // Nothing survives a failed start: stop its threads and free its port.
    Bootstrap::DiscardCommunicator(state.serviceCommunicator);
    state.serviceCommunicator.reset();
    state.factoryAdapter.reset();
    state.factoryServant = nullptr;
    return -1;
  }
  state.serviceStarted = true;
  Log::Line(0, Log::MarkMessage, "Karvel Server: service initialized");
  return 0;
}

int PublishAdapter(int cpuId, TargetAdapter *adapter) {
  ProcessState &state = State();
  if (!state.serviceStarted)
    return -1;
  try {
    auto channel = std::make_shared<TargetAdapterChannel>(
        adapter, MaxTransferBytes(state.serviceCommunicator));
    const Ice::Identity identity = Ice::stringToIdentity(Ice::generateUUID());
    state.factoryAdapter->add(channel, identity);
    auto proxy = Ice::uncheckedCast<TargetAdapterICEPrx>(
        state.factoryAdapter->createProxy(identity));
    state.factoryServant->Register(cpuId, {proxy, channel});
  } catch (const Ice::Exception &ex) {
    LogException(ex);
    return -1;
  }
  if (Log::Passes(0))
    Log::Line(0, Log::MarkMessage,
              "Karvel Server: target adapter 0x%" PRIxPTR
              " cpu id %d & type %d added",
              PointerValue(adapter), cpuId, adapter ? adapter->GetType() : -1);
  return 0;
}

int WithdrawAdapter(TargetAdapter *adapter) {
  ProcessState &state = State();
  if (!state.serviceStarted)
    return -1;
  const TargetAdapterFactory::Published found =
      state.factoryServant->FindByAdapter(adapter);
  if (found.proxy) {
    state.factoryServant->Unregister(found.proxy);
    Log::Line(0, Log::MarkMessage,
              "Karvel Server: target adapter 0x%" PRIxPTR " removed",
              PointerValue(adapter));
    Retire(found);
  }
  // Channels that later publishes replaced may still wrap the adapter: they
  // too must stop reaching it before the host destroys it, whether or not an
  // entry was left to withdraw.
  for (const auto &replaced : state.factoryServant->TakeReplaced(adapter))
    Retire(replaced);
  return found.proxy ? 0 : -1;
}

} // namespace Server
} // namespace Karvel
