// SPDX-License-Identifier: MIT
#include "log/TraceLogSetup.h"

#include "common/Platform.h"
#include "log/TraceLog.h"
#include "log/uTime.h"

#include <cstring>

namespace Karvel {

std::string LogFileName(int month, int day, int year, const char *pid) {
  // The name is built as a whole string: no part of it is ever cut.
  return "orvo_trace_log_" + std::to_string(month) + std::to_string(day) +
         std::to_string(year) + "_" + (pid ? pid : "(null)") + ".txt";
}

void RunTraceLogSetup(std::string &fileName) {
  // Changed only when it differs: Ice's threads may read the environment
  // meanwhile, and a change under a reader is unsafe. Once it reads "Logs",
  // later calls leave it alone.
  const char *directory = Platform::GetEnvironment("ORVO_TRACE_LOGGING_DIR");
  if (!directory || std::strcmp(directory, "Logs") != 0)
    Platform::PutEnvironment("ORVO_TRACE_LOGGING_DIR=Logs");
  const char *pid = Platform::GetEnvironment("ORVO_TRACE_DEBUGCLIENT_PID");
  const int month = ORVO_MEK::uTime().GetMonth();
  const int day = ORVO_MEK::uTime().GetDay();
  const int year = ORVO_MEK::uTime().GetYear();
  fileName = LogFileName(month, day, year, pid);
  Log::OpenTraceLog(fileName.c_str(), "ORVO_TRACE_LOGGING",
                    "ORVO_TRACE_LOGGING_DIR", true);
}

} // namespace Karvel
