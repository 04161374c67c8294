// SPDX-License-Identifier: MIT
#include "RecordingBroker.h"

namespace KarvelTest {

RecordingBroker::RecordingBroker(bool recordTypeChecks, Sink sink, Hook hook)
    : recordTypeChecks(recordTypeChecks), sink(std::move(sink)),
      hook(std::move(hook)) {}

std::string RecordingBroker::Line(const std::string &operation,
                                  const std::string &target) {
  return operation + " [" + target + "]";
}

std::vector<std::string> RecordingBroker::Lines() const {
  std::lock_guard<std::mutex> guard(mutex);
  return lines;
}

std::vector<std::string>
RecordingBroker::WaitForCount(std::size_t count,
                              std::chrono::seconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  arrived.wait_for(lock, limit, [&] { return lines.size() >= count; });
  return lines;
}

void RecordingBroker::Record(const std::string &line) const {
  std::lock_guard<std::mutex> guard(mutex);
  lines.push_back(line);
  if (sink)
    sink(line);
  arrived.notify_all();
}

void RecordingBroker::Call(const char *operation, const std::string &target) {
  Record(Line(operation, target));
  if (hook)
    hook(operation, target);
}

bool RecordingBroker::ice_isA(std::string id,
                              const Ice::Current &current) const {
  if (recordTypeChecks)
    Record(Line("ice_isA", id));
  return TargetEventBroker::ice_isA(std::move(id), current);
}

void RecordingBroker::OnFileDownloadComplete(std::string targetName,
                                             std::string fileName,
                                             const Ice::Current &) {
  Record(Line("OnFileDownloadComplete", targetName) + " [" + fileName + "]");
  if (hook)
    hook("OnFileDownloadComplete", targetName);
}

void RecordingBroker::OnPreConnect(std::string targetName,
                                   const Ice::Current &) {
  Call("OnPreConnect", targetName);
}
void RecordingBroker::OnConnect(std::string targetName, const Ice::Current &) {
  Call("OnConnect", targetName);
}
void RecordingBroker::OnPreDisconnect(std::string targetName,
                                      const Ice::Current &) {
  Call("OnPreDisconnect", targetName);
}
void RecordingBroker::OnDisconnect(std::string targetName,
                                   const Ice::Current &) {
  Call("OnDisconnect", targetName);
}
void RecordingBroker::OnTargetHalt(std::string targetName,
                                   const Ice::Current &) {
  Call("OnTargetHalt", targetName);
}
void RecordingBroker::OnBreakpointHit(std::string targetName,
                                      const Ice::Current &) {
  Call("OnBreakpointHit", targetName);
}
void RecordingBroker::OnTargetPreRun(std::string targetName,
                                     const Ice::Current &) {
  Call("OnTargetPreRun", targetName);
}
void RecordingBroker::OnTargetRun(std::string targetName,
                                  const Ice::Current &) {
  Call("OnTargetRun", targetName);
}
void RecordingBroker::OnChangedPC(std::string targetName,
                                  const Ice::Current &) {
  Call("OnChangedPC", targetName);
}

} // namespace KarvelTest
