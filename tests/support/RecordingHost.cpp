// SPDX-License-Identifier: MIT
#include "RecordingHost.h"

namespace KarvelTest {
namespace {

HostAnswers PlainAnswers(const RecordingHost::Description &description) {
  HostAnswers answers;
  answers.label = description.label;
  answers.processorId = description.processorId;
  answers.processorType = description.processorType;
  answers.targetType = description.type;
  answers.siliconRevision = description.siliconRevision;
  answers.simulator = description.simulator;
  answers.registerId = 0;
  answers.registerWriteResult = 0;
  answers.modifyMemoryMapResult = 0;
  answers.pauseResult = 0;
  answers.resumeResult = 0;
  answers.keepsWrites = true;
  answers.recordsCalls = false;
  return answers;
}

} // namespace

RecordingHost::RecordingHost(const Description &description)
    : FakeHost(PlainAnswers(description)) {
  SetHook([this](const std::string &operation, bool enter) {
    Count(operation, enter);
  });
}

void RecordingHost::Count(const std::string &operation, bool enter) {
  if (!enter) {
    --inFlight;
    return;
  }
  ++inFlight;
  ++calls;
  if (withdrawn.load())
    ++lateCalls;
  if (operation != "MemoryWrite" && operation != "MemoryRead")
    return;
  ++memoryCalls;
  PassHold();
}

void RecordingHost::PassHold() {
  std::unique_lock<std::mutex> lock(holdMutex);
  if (!hold)
    return;
  ++held;
  holdChanged.notify_all();
  holdChanged.wait(lock, [this] { return !hold; });
}

void RecordingHost::Hold() {
  std::lock_guard<std::mutex> guard(holdMutex);
  hold = true;
}

void RecordingHost::Release() {
  std::lock_guard<std::mutex> guard(holdMutex);
  hold = false;
  holdChanged.notify_all();
}

bool RecordingHost::WaitUntilHeld(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(holdMutex);
  return holdChanged.wait_for(lock, limit, [this] { return held > 0; });
}

void RecordingHost::MarkWithdrawn() {
  withdrawn.store(true);
  inFlightAtWithdrawal.store(inFlight.load());
}

std::string RecordingHost::Report() const {
  return "calls " + std::to_string(calls.load()) + " memory " +
         std::to_string(memoryCalls.load()) + " late " +
         std::to_string(lateCalls.load()) + " inflight " +
         std::to_string(inFlightAtWithdrawal.load());
}

} // namespace KarvelTest
