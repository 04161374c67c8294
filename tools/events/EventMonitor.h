// SPDX-License-Identifier: MIT
// The broker servant of karvel-events: one printed line per target event.
#ifndef KARVEL_TOOLS_EVENTS_EVENTMONITOR_H
#define KARVEL_TOOLS_EVENTS_EVENTMONITOR_H

#include <TargetEventBroker.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace KarvelEvents {

/// Prints "<local time> <event> <target label> [<file name>]" for every
/// call, or one JSON object {"time", "event", "target"[, "file"]} with a full
/// ISO-8601 local time, flushed at once so a reader of a pipe sees each event
/// as it comes.
/// Every operation returns as soon as its line is out, which is what
/// releases a debugger thread waiting on OnTargetPreRun or OnTargetRun.
class EventMonitor : public Orvo::Mek::Trace::TargetEventBroker {
public:
  explicit EventMonitor(std::ostream &out, bool json = false)
      : out(out), json(json) {}

  /// Runs `action` once, when a line cannot be written (the reader of a
  /// pipe went away): nothing printed after that reaches anyone.
  void OnOutputLost(std::function<void()> action);

  void OnFileDownloadComplete(std::string targetName, std::string fileName,
                              const Ice::Current &current) override;
  void OnPreConnect(std::string targetName,
                    const Ice::Current &current) override;
  void OnConnect(std::string targetName, const Ice::Current &current) override;
  void OnPreDisconnect(std::string targetName,
                       const Ice::Current &current) override;
  void OnDisconnect(std::string targetName,
                    const Ice::Current &current) override;
  void OnTargetHalt(std::string targetName,
                    const Ice::Current &current) override;
  void OnBreakpointHit(std::string targetName,
                       const Ice::Current &current) override;
  void OnTargetPreRun(std::string targetName,
                      const Ice::Current &current) override;
  void OnTargetRun(std::string targetName,
                   const Ice::Current &current) override;
  void OnChangedPC(std::string targetName,
                   const Ice::Current &current) override;

private:
  /// `fileName` only for the events that carry one.
  void Print(const char *event, const std::string &targetName,
             const std::string *fileName = nullptr);

  /// Writes `line` and a line feed, flushed; reports a failed write.
  void Write(const std::string &line);

  std::ostream &out;
  const bool json;
  std::mutex outLock;
  std::function<void()> outputLost;
};

/// The local time as HH:MM:SS.mmm.
std::string LocalTimeStamp();

/// `when` in local time as ISO 8601 with milliseconds and the offset from
/// UTC, e.g. "2026-12-30T09:15:02.071+01:00".
std::string IsoTimeStamp(std::chrono::system_clock::time_point when);

} // namespace KarvelEvents

#endif // KARVEL_TOOLS_EVENTS_EVENTMONITOR_H
