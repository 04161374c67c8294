// SPDX-License-Identifier: MIT
#include "events/EventMonitor.h"

#include "common/ToolApp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace KarvelEvents {

std::string LocalTimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto milliseconds =
      duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
  return text;
}

std::string IsoTimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(when);
  // Whole seconds from to_time_t may round; the remainder is taken apart.
  const auto sinceSecond = when - system_clock::from_time_t(seconds);
  auto milliseconds =
      duration_cast<std::chrono::milliseconds>(sinceSecond).count();
  std::time_t shown = seconds;
  if (milliseconds < 0) {
    milliseconds += 1000;
    --shown;
  }
  std::tm local{};
  localtime_r(&shown, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date,
                static_cast<int>(milliseconds), offset < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text;
}

void EventMonitor::Print(const char *event, const std::string &targetName,
                         const std::string *fileName) {
  if (json) {
    std::string line = "{\"time\":\"" +
                       IsoTimeStamp(std::chrono::system_clock::now()) +
                       "\",\"event\":\"" + event +
                       "\",\"target\":" + KarvelTool::JsonString(targetName);
    if (fileName)
      line += ",\"file\":" + KarvelTool::JsonString(*fileName);
    Write(line + "}");
    return;
  }
  // An empty label is legal; a dash keeps the columns readable. A line
  // feed in a label or file name must not start a line of its own.
  const std::string label =
      targetName.empty() ? "-" : KarvelTool::Printable(targetName);
  std::string line = LocalTimeStamp() + " " + event + " " + label;
  if (fileName && !fileName->empty())
    line += " " + KarvelTool::Printable(*fileName);
  Write(line);
}

void EventMonitor::Write(const std::string &line) {
  std::function<void()> lost;
  {
    const std::lock_guard<std::mutex> guard(outLock);
    if (!out)
      return;
    out << line << std::endl;
    if (out)
      return;
    lost = std::move(outputLost);
    outputLost = nullptr;
  }
  if (lost)
    lost();
}

void EventMonitor::OnOutputLost(std::function<void()> action) {
  const std::lock_guard<std::mutex> guard(outLock);
  outputLost = std::move(action);
}

void EventMonitor::OnFileDownloadComplete(std::string targetName,
                                          std::string fileName,
                                          const Ice::Current &) {
  Print("OnFileDownloadComplete", targetName, &fileName);
}

void EventMonitor::OnPreConnect(std::string targetName, const Ice::Current &) {
  Print("OnPreConnect", targetName);
}

void EventMonitor::OnConnect(std::string targetName, const Ice::Current &) {
  Print("OnConnect", targetName);
}

void EventMonitor::OnPreDisconnect(std::string targetName,
                                   const Ice::Current &) {
  Print("OnPreDisconnect", targetName);
}

void EventMonitor::OnDisconnect(std::string targetName, const Ice::Current &) {
  Print("OnDisconnect", targetName);
}

void EventMonitor::OnTargetHalt(std::string targetName, const Ice::Current &) {
  Print("OnTargetHalt", targetName);
}

void EventMonitor::OnBreakpointHit(std::string targetName,
                                   const Ice::Current &) {
  Print("OnBreakpointHit", targetName);
}

void EventMonitor::OnTargetPreRun(std::string targetName,
                                  const Ice::Current &) {
  Print("OnTargetPreRun", targetName);
}

void EventMonitor::OnTargetRun(std::string targetName, const Ice::Current &) {
  Print("OnTargetRun", targetName);
}

void EventMonitor::OnChangedPC(std::string targetName, const Ice::Current &) {
  Print("OnChangedPC", targetName);
}

} // namespace KarvelEvents
