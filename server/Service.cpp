#include "server/Service.h"

#include "log/LogCall.h"
#include "server/TargetAdapterChannel.h"
#include "server/TypedMemory.h"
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
using Orvo::Mek::Wexen::TypedMemoryFacet;

namespace {

constexpr const char *factoryName = "TargetAdapterFactory";

void LogException(const Ice::Exception &ex) {
  if (!Log::Passes(Log::FromLevel1))
    return;
  std::ostringstream printed;
  printed << ex;
  // Ice prints some exceptions over several lines; a log line stays one line.
  std::string text = printed.str();
  std::replace(text.begin(), text.end(), '\n', ' ');
  Log::Line(Log::FromLevel1, Log::MarkError, "Karvel Server: %s", text.c_str());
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

} // namespace

Service::Service(Ice::CommunicatorHolder communicator,
                 std::shared_ptr<Ice::ObjectAdapter> objectAdapter,
                 std::shared_ptr<TargetAdapterFactory> factory)
    : communicator(std::move(communicator)),
      objectAdapter(std::move(objectAdapter)), factory(std::move(factory)),
      maxTransferBytes(MaxTransferBytes(this->communicator.communicator())) {}

std::unique_ptr<Service> Service::Start() {
  Log::Line(Log::FromLevel1, Log::MarkMessage,
            "Karvel Server: initializing service");
  try {
    // A failed start leaves nothing behind: the holder stops the
    // communicator's threads and frees its port.
    Ice::CommunicatorHolder communicator =
        Bootstrap::CreateCommunicator(Bootstrap::LoadConfiguration());
    auto objectAdapter = communicator->createObjectAdapter(factoryName);
    auto factory = std::make_shared<TargetAdapterFactory>();
    objectAdapter->add(factory, Ice::stringToIdentity(factoryName));
    objectAdapter->activate();
    auto service = std::make_unique<Service>(
        std::move(communicator), std::move(objectAdapter), std::move(factory));
    Log::Line(Log::FromLevel1, Log::MarkMessage,
              "Karvel Server: service initialized");
    return service;
  } catch (const Ice::Exception &ex) {
    LogException(ex);
    return nullptr;
  }
}

int Service::Publish(int cpuId, TargetAdapter *adapter) {
  try {
    // Every channel of one host adapter shares its gate: calls into the
    // adapter never overlap, however often it is published.
    auto channel = std::make_shared<TargetAdapterChannel>(
        adapter, maxTransferBytes, factory->GateFor(adapter));
    const Ice::Identity identity = Ice::stringToIdentity(Ice::generateUUID());
    objectAdapter->add(channel, identity);
    objectAdapter->addFacet(std::make_shared<TypedMemoryFacet>(channel),
                            identity, TypedMemoryFacet::Name);
    auto proxy = Ice::uncheckedCast<TargetAdapterICEPrx>(
        objectAdapter->createProxy(identity));
    factory->Register(cpuId, {proxy, channel});
  } catch (const Ice::Exception &ex) {
    LogException(ex);
    return -1;
  }
  if (Log::Passes(Log::FromLevel1))
    Log::Line(Log::FromLevel1, Log::MarkMessage,
              "Karvel Server: target adapter 0x%" PRIxPTR
              " cpu id %d & type %d added",
              PointerValue(adapter), cpuId, adapter ? adapter->GetType() : -1);
  return 0;
}

void Service::Retire(const TargetAdapterFactory::Published &published) {
  try {
    objectAdapter->removeAllFacets(published.proxy->ice_getIdentity());
  } catch (const Ice::NotRegisteredException &) {
    // Already gone from the object adapter.
  } catch (const Ice::ObjectAdapterDeactivatedException &) {
  }
  published.channel->Retire();
}

int Service::Withdraw(TargetAdapter *adapter) {
  const TargetAdapterFactory::Withdrawn withdrawn =
      factory->TakeWrapping(adapter);
  if (withdrawn.wasRegistered)
    Log::Line(Log::FromLevel1, Log::MarkMessage,
              "Karvel Server: target adapter 0x%" PRIxPTR " removed",
              PointerValue(adapter));
  for (const auto &published : withdrawn.channels)
    Retire(published);
  return withdrawn.wasRegistered ? 0 : -1;
}

int PublishAdapter(ServerState &state, int cpuId, TargetAdapter *adapter) {
  if (!state.service)
    state.service = Service::Start();
  if (!state.service)
    return -1;
  return state.service->Publish(cpuId, adapter);
}

int WithdrawAdapter(ServerState &state, TargetAdapter *adapter) {
  if (!state.service)
    return -1;
  return state.service->Withdraw(adapter);
}

} // namespace Server
} // namespace Karvel
