#include "boundary/ProcessState.h"

namespace Karvel {
namespace {

ProcessState state;

void DestroyQuietly(const std::shared_ptr<Ice::Communicator> &communicator) {
  if (!communicator)
    return;
  try {
    communicator->destroy();
  } catch (...) {
    // Unloading must not throw.
  }
}

} // namespace

ProcessState::~ProcessState() {
  // Proxies first: they hold their communicators alive.
  clientFactory.reset();
  brokerProxy.reset();
  eventHandlers.clear();
  factoryAdapter.reset();
  factoryServant = nullptr;
  for (const auto &communicator : lookupCommunicators)
    DestroyQuietly(communicator);
  DestroyQuietly(serviceCommunicator);
}

ProcessState &State() { return state; }

} // namespace Karvel
