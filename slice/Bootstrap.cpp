// SPDX-License-Identifier: MIT
#include "slice/Bootstrap.h"

#include "common/Platform.h"

#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace Karvel {
namespace Bootstrap {

void KeepIceStaticsUntilExit() {
  // The failures a call can meet when a peer goes away or the communicator
  // stops: the ids their exceptions carry.
  Ice::CloseConnectionException::ice_staticId();
  Ice::ConnectionLostException::ice_staticId();
  Ice::ConnectionRefusedException::ice_staticId();
  Ice::ConnectFailedException::ice_staticId();
  Ice::ConnectionManuallyClosedException::ice_staticId();
  Ice::ConnectionTimeoutException::ice_staticId();
  Ice::TimeoutException::ice_staticId();
  Ice::InvocationTimeoutException::ice_staticId();
  Ice::InvocationCanceledException::ice_staticId();
  Ice::CommunicatorDestroyedException::ice_staticId();
  Ice::ObjectAdapterDeactivatedException::ice_staticId();
  Ice::ObjectNotExistException::ice_staticId();
  Ice::SocketException::ice_staticId();
  Ice::UnknownException::ice_staticId();
  Ice::UnknownLocalException::ice_staticId();
  Ice::UnknownUserException::ice_staticId();
  Ice::MarshalException::ice_staticId();
  Ice::FileException::ice_staticId();
  Ice::DNSException::ice_staticId();
  Ice::Object::ice_staticId();
  Orvo::Mek::Wexen::TargetAdapterICE::ice_staticId();
  Orvo::Mek::Wexen::TargetAdapterICEFactory::ice_staticId();
  Orvo::Mek::Trace::TargetEventBroker::ice_staticId();
  // And what a communicator's life makes on first use, inside Ice.
  try {
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    Ice::CommunicatorHolder warm(init);
    warm->stringToProxy("TargetAdapterFactory:tcp -h 127.0.0.1 -p 1");
  } catch (const Ice::Exception &) {
    // Only the side effects matter.
  }
}

std::shared_ptr<Ice::Properties> LoadConfiguration() {
  auto properties = Ice::createProperties();
  // Peers speak encoding 1.0; Ice 3.7 would default to 1.1. Set before the
  // file is loaded so that a deployment can still choose otherwise.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // One file serves both roles, so "TargetAdapterFactory.Proxy" sits beside
  // the object adapter's own keys; Ice would warn about it at every start.
  properties->setProperty("Ice.Warn.UnknownProperties", "0");
  // Unloading destroys the communicators, and a graceful close waits for the
  // peer: a stopped trace tool or broker would hold the host's exit for Ice's
  // default minute.
  properties->setProperty("Ice.Override.CloseTimeout", "1000");
  // Ice's loader would block for ever on a FIFO without a writer, and read
  // a device without end: only a plain file is a configuration.
  if (Platform::IsSpecialFile(Names::ConfigFileName))
    throw Ice::FileException(__FILE__, __LINE__, 0, Names::ConfigFileName);
  properties->load(Names::ConfigFileName);
  return properties;
}

Ice::CommunicatorHolder
CreateCommunicator(const std::shared_ptr<Ice::Properties> &properties) {
  Ice::InitializationData init;
  init.properties = properties;
  return Ice::CommunicatorHolder(init);
}

bool CommunicatorSet::Adopt(
    const std::shared_ptr<Ice::Communicator> &communicator) {
  std::lock_guard<std::mutex> guard(mutex);
  if (stopping)
    return false;
  // Those that failed lookups made and let go are gone: forget them.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const Entry &entry) {
                                 return entry.communicator.expired();
                               }),
                entries.end());
  entries.push_back({communicator, nullptr});
  return true;
}

void CommunicatorSet::SetForce(
    const std::shared_ptr<Ice::Communicator> &communicator, Force force) {
  std::lock_guard<std::mutex> guard(mutex);
  for (Entry &entry : entries)
    if (entry.communicator.lock() == communicator)
      entry.force = std::move(force);
}

namespace {

// The destructions in progress of one stop, and when each ended.
struct Destructions {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<bool> done;

  bool AllDone() const {
    return std::all_of(done.begin(), done.end(), [](bool d) { return d; });
  }
};

void Destroy(std::shared_ptr<Ice::Communicator> communicator,
             const std::shared_ptr<Destructions> &destructions,
             std::size_t index) {
  try {
    communicator->destroy();
  } catch (...) {
    // Destroy reports nothing a stop could act on.
  }
  // Let go here, not after the stop has returned.
  communicator.reset();
  std::lock_guard<std::mutex> guard(destructions->mutex);
  destructions->done[index] = true;
  destructions->ended.notify_all();
}

} // namespace

bool CommunicatorSet::Stop(Deadline grace, Deadline deadline) {
  std::vector<std::shared_ptr<Ice::Communicator>> alive;
  std::vector<Force> forces;
  {
    std::lock_guard<std::mutex> guard(mutex);
    stopping = true;
    for (const Entry &entry : entries)
      if (auto communicator = entry.communicator.lock()) {
        alive.push_back(std::move(communicator));
        forces.push_back(entry.force);
      }
    entries.clear();
  }
  if (alive.empty())
    return true;
  auto destructions = std::make_shared<Destructions>();
  destructions->done.assign(alive.size(), false);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < alive.size(); ++i) {
    try {
      threads.emplace_back(Destroy, std::move(alive[i]), destructions, i);
    } catch (const std::system_error &) {
      // No thread to spare: destroy here, without a bound.
      Destroy(std::move(alive[i]), destructions, i);
      threads.emplace_back();
    }
  }
  std::unique_lock<std::mutex> lock(destructions->mutex);
  if (!destructions->ended.wait_until(
          lock, grace, [&] { return destructions->AllDone(); })) {
    const std::vector<bool> done = destructions->done;
    lock.unlock();
    for (std::size_t i = 0; i < forces.size(); ++i)
      if (!done[i] && forces[i])
        forces[i]();
    lock.lock();
  }
  destructions->ended.wait_until(lock, deadline,
                                 [&] { return destructions->AllDone(); });
  const std::vector<bool> done = destructions->done;
  lock.unlock();
  // A destruction that ended is joined: its thread runs no more of this
  // library's code. One still waiting (for a host call that never returns)
  // is left behind.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].joinable())
      continue;
    if (done[i])
      threads[i].join();
    else
      threads[i].detach();
  }
  return std::all_of(done.begin(), done.end(), [](bool d) { return d; });
}

void AdoptOrThrow(CommunicatorSet &set, const Ice::CommunicatorHolder &holder) {
  if (!set.Adopt(holder.communicator()))
    throw Ice::CommunicatorDestroyedException(__FILE__, __LINE__);
}

std::shared_ptr<Ice::ObjectPrx>
ConfigureProxy(const std::shared_ptr<Ice::ObjectPrx> &proxy) {
  if (!proxy)
    return nullptr;
  return proxy->ice_twoway()->ice_timeout(-1)->ice_secure(false);
}

} // namespace Bootstrap
} // namespace Karvel
