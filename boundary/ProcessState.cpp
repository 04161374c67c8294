#include "boundary/ProcessState.h"

namespace Karvel {
namespace {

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

ProcessState &State() {
  // Made at first use, so destroyed before every static object of the
  // library: its destructor stops the Ice threads, which must not outlive the
  // generated code's static tables that their dispatch reads.
  static ProcessState state;
  return state;
}

} // namespace Karvel
