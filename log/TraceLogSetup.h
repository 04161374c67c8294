// SPDX-License-Identifier: MIT
// The trace-log set-up that SrvAddTargetAdapter, SrvGetRemoteEventHandler and
// the client connection run first, at every call.
#ifndef KARVEL_LOG_TRACELOGSETUP_H
#define KARVEL_LOG_TRACELOGSETUP_H

#include <string>

namespace Karvel {

/// "orvo_trace_log_<month><day><year>_<pid>.txt", numbers unpadded, and
/// "(null)" in place of an absent pid.
std::string LogFileName(int month, int day, int year, const char *pid);

/// Forces ORVO_TRACE_LOGGING_DIR to "Logs" (the environment is written only
/// when it holds something else), forms today's log-file name into
/// `fileName` and opens or reuses that log.
void RunTraceLogSetup(std::string &fileName);

} // namespace Karvel

#endif // KARVEL_LOG_TRACELOGSETUP_H
