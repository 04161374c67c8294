// SPDX-License-Identifier: MIT
#include "server/Service.h"

#include "bootstrap/Bootstrap.h"
#include "common/HostCall.h"
#include "log/IceExceptionText.h"
#include "log/LogCall.h"
#include "server/CpuListing.h"
#include "server/CpuLookup.h"
#include "server/TargetAdapterChannel.h"
#include "server/TypedMemory.h"

#include <Karvel/MessageSize.h>
#include <Karvel/Names.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Karvel {
namespace Server {

using Orvo::Mek::Wexen::HostLock;
using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterChannel;
using Orvo::Mek::Wexen::TargetAdapterFactory;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;
using Orvo::Mek::Wexen::TypedMemoryFacet;

namespace {

void LogException(const Ice::Exception &ex) {
  if (!Log::Passes(Log::FromLevel1))
    return;
  const std::string text = Log::IceExceptionLine(ex);
  Log::Line(Log::FromLevel1, Log::MarkError, "Karvel Server: %s", text.c_str());
}

// Ice's own message limit: a transfer buffer above it could never travel.
// Without a limit, the buffer is bounded only by what a size can hold.
std::uint32_t MaxTransferBytes(const std::shared_ptr<Ice::Communicator> &ic) {
  const std::uint64_t bytes =
      Karvel::MessageSizeBytes(ic->getProperties()->getPropertyAsIntWithDefault(
          Karvel::MessageSizeMaxKey, Karvel::DefaultMessageSizeMaxKiB));
  if (bytes == Karvel::NoMessageSizeLimit ||
      bytes > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(bytes);
}

// The factory's own identity and, for an adapter registered with IceGrid,
// one that no other debugger of the grid shares: a well-known object must
// have an identity of its own, and a grid lists its debuggers by them.
std::vector<Ice::Identity>
FactoryIdentities(const Ice::ObjectAdapter &adapter) {
  std::vector<Ice::Identity> identities = {
      Ice::stringToIdentity(Names::FactoryName)};
  const std::string adapterId =
      adapter.getCommunicator()->getProperties()->getProperty(
          Names::FactoryAdapterIdKey);
  if (!adapterId.empty())
    identities.push_back(Ice::Identity{adapterId, Names::FactoryName});
  return identities;
}

void AddFactory(Ice::ObjectAdapter &adapter,
                const std::shared_ptr<TargetAdapterFactory> &factory,
                const Ice::Identity &identity) {
  adapter.add(factory, identity);
  adapter.addFacet(std::make_shared<CpuListing>(factory), identity,
                   Names::ListingFacet);
  adapter.addFacet(std::make_shared<CpuLookup>(factory), identity,
                   Names::LookupFacet);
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

std::unique_ptr<Service>
Service::Start(Bootstrap::CommunicatorSet &communicators) {
  Log::Line(Log::FromLevel1, Log::MarkMessage,
            "Karvel Server: initializing service");
  try {
    // A failed start leaves nothing behind: the holder stops the
    // communicator's threads and frees its port.
    Ice::CommunicatorHolder communicator =
        Bootstrap::CreateCommunicator(Bootstrap::LoadConfiguration());
    // Made before the exit's stop can reach the communicator: a destruction
    // during an adapter's creation may end the process inside Ice. The
    // creation waits for nothing remote; the activation below, which may
    // ask a locator, is what a stop has to break.
    auto objectAdapter = communicator->createObjectAdapter(Names::FactoryName);
    Bootstrap::AdoptOrThrow(communicators, communicator);
    auto factory = std::make_shared<TargetAdapterFactory>(
        communicator->getProperties()->getPropertyAsIntWithDefault(
            Names::MaxWaitingCallsKey, HostLock::DefaultMaxWaiting));
    for (const Ice::Identity &identity : FactoryIdentities(*objectAdapter))
      AddFactory(*objectAdapter, factory, identity);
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
  int type = -1;
  try {
    // Every channel of one host adapter shares its host lock: calls into the
    // adapter never overlap, however often it is published.
    auto channel = std::make_shared<TargetAdapterChannel>(
        adapter, maxTransferBytes, factory->HostLockFor(adapter));
    // Asked before anything is registered, so that a host that throws here
    // leaves nothing published.
    if (adapter && Log::Passes(Log::FromLevel1))
      type = Karvel::CallHost([adapter] { return adapter->GetType(); });
    // The description a busy CPU is found by and described with. A host
    // that throws here is still published: its label is then unknown until
    // it is read.
    channel->LearnDescription();
    const Ice::Identity identity = Ice::stringToIdentity(Ice::generateUUID());
    objectAdapter->add(channel, identity);
    objectAdapter->addFacet(std::make_shared<TypedMemoryFacet>(channel),
                            identity, Names::TypedFacet);
    auto proxy = Ice::uncheckedCast<TargetAdapterICEPrx>(
        objectAdapter->createProxy(identity));
    factory->Register(cpuId, {proxy, channel});
  } catch (const Ice::Exception &ex) {
    LogException(ex);
    return -1;
  } catch (const std::exception &ex) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel Server: target adapter 0x%" PRIxPTR
              " cpu id %d not added: host exception %s",
              PointerValue(adapter), cpuId, ex.what());
    return -1;
  } catch (...) {
    Log::Line(Log::FromLevel1, Log::MarkError,
              "Karvel Server: target adapter 0x%" PRIxPTR
              " cpu id %d not added: unknown host exception",
              PointerValue(adapter), cpuId);
    return -1;
  }
  Log::Line(Log::FromLevel1, Log::MarkMessage,
            "Karvel Server: target adapter 0x%" PRIxPTR
            " cpu id %d & type %d added",
            PointerValue(adapter), cpuId, type);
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

bool ServerState::Stop(std::chrono::steady_clock::time_point grace,
                       std::chrono::steady_clock::time_point deadline) {
  return communicators.Stop(grace, deadline);
}

int PublishAdapter(ServerState &state, int cpuId, TargetAdapter *adapter) {
  if (!state.service)
    state.service = Service::Start(state.communicators);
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
