// SPDX-License-Identifier: MIT
#include "gdbserver/StopEvents.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace KarvelGdb {

StopEvents::StopEvents() {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("cannot create the event pipe");
}

StopEvents::~StopEvents() {
  ::close(fds[0]);
  ::close(fds[1]);
}

void StopEvents::Push(Kind kind) {
  std::lock_guard<std::mutex> guard(mutex);
  queued.push_back(kind);
  // One byte per event keeps the descriptor readable until Take; a full
  // pipe already is.
  const char byte = 1;
  while (::write(fds[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

std::vector<StopEvents::Kind> StopEvents::Take() {
  std::lock_guard<std::mutex> guard(mutex);
  char drain[256];
  while (::read(fds[0], drain, sizeof drain) > 0) {
  }
  std::vector<Kind> taken;
  taken.swap(queued);
  return taken;
}

bool StoppedAfterResume(const std::vector<StopEvents::Kind> &events) {
  bool runSeen = false;
  bool stopped = false;
  for (const StopEvents::Kind kind : events) {
    if (kind == StopEvents::Kind::Running) {
      runSeen = true;
      stopped = false;
    } else if (runSeen) {
      stopped = true;
    }
  }
  return stopped;
}

bool AnyStop(const std::vector<StopEvents::Kind> &events) {
  for (const StopEvents::Kind kind : events)
    if (kind == StopEvents::Kind::Stopped)
      return true;
  return false;
}

void StopEventBroker::Forward(const std::string &targetName,
                              StopEvents::Kind kind) {
  const auto queue = queues.find(targetName);
  if (queue != queues.end())
    queue->second->Push(kind);
}

void StopEventBroker::OnTargetHalt(std::string targetName,
                                   const Ice::Current &) {
  Forward(targetName, StopEvents::Kind::Stopped);
}

void StopEventBroker::OnBreakpointHit(std::string targetName,
                                      const Ice::Current &) {
  Forward(targetName, StopEvents::Kind::Stopped);
}

void StopEventBroker::OnTargetPreRun(std::string targetName,
                                     const Ice::Current &) {
  Forward(targetName, StopEvents::Kind::Running);
}

void StopEventBroker::OnTargetRun(std::string targetName,
                                  const Ice::Current &) {
  Forward(targetName, StopEvents::Kind::Running);
}

} // namespace KarvelGdb
