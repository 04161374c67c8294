// SPDX-License-Identifier: MIT
#include "bootstrap/CommunicatorSet.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace Karvel {
namespace Bootstrap {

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

} // namespace Bootstrap
} // namespace Karvel
