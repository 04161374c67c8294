// SPDX-License-Identifier: MIT
// The trace tool's TargetEventBroker as a test double: one line per call it
// receives, in the order of dispatch, and a hook that can hold a call or make
// it fail before it replies.
#ifndef KARVEL_TESTS_SUPPORT_RECORDINGBROKER_H
#define KARVEL_TESTS_SUPPORT_RECORDINGBROKER_H

#include <TargetEventBroker.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KarvelTest {

/// Lines: "ice_isA [<type id>]" (when type checks are recorded),
/// "<Operation> [<targetName>]" and
/// "OnFileDownloadComplete [<targetName>] [<fileName>]".
class RecordingBroker : public Orvo::Mek::Trace::TargetEventBroker {
public:
  /// Receives each line as it is recorded, under the broker's lock.
  using Sink = std::function<void(const std::string &line)>;
  /// Runs after a call's line is recorded and before the call replies, on
  /// the dispatch thread: it may wait (to hold the call) or throw (to fail
  /// it). Not run for type checks.
  using Hook = std::function<void(const std::string &operation,
                                  const std::string &target)>;

  explicit RecordingBroker(bool recordTypeChecks = false, Sink sink = nullptr,
                           Hook hook = nullptr);

  /// Every line so far.
  std::vector<std::string> Lines() const;
  /// Waits until `count` lines have arrived (the limit only guards against a
  /// hang) and returns them all.
  std::vector<std::string>
  WaitForCount(std::size_t count,
               std::chrono::seconds limit = std::chrono::seconds(60)) const;

  /// "<operation> [<target>]".
  static std::string Line(const std::string &operation,
                          const std::string &target);

  bool ice_isA(std::string id, const Ice::Current &current) const override;
  void OnFileDownloadComplete(std::string targetName, std::string fileName,
                              const Ice::Current &) override;
  void OnPreConnect(std::string targetName, const Ice::Current &) override;
  void OnConnect(std::string targetName, const Ice::Current &) override;
  void OnPreDisconnect(std::string targetName, const Ice::Current &) override;
  void OnDisconnect(std::string targetName, const Ice::Current &) override;
  void OnTargetHalt(std::string targetName, const Ice::Current &) override;
  void OnBreakpointHit(std::string targetName, const Ice::Current &) override;
  void OnTargetPreRun(std::string targetName, const Ice::Current &) override;
  void OnTargetRun(std::string targetName, const Ice::Current &) override;
  void OnChangedPC(std::string targetName, const Ice::Current &) override;

private:
  void Record(const std::string &line) const;
  void Call(const char *operation, const std::string &target);

  const bool recordTypeChecks;
  const Sink sink;
  const Hook hook;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  mutable std::vector<std::string> lines;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_RECORDINGBROKER_H
