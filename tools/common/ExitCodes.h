// SPDX-License-Identifier: MIT
// The exit statuses of every Karvel tool: one table, so that a script reads
// a status the same way whichever tool it ran. The --help text and
// docs/tools.md are made from the same list.
#ifndef KARVEL_TOOLS_COMMON_EXITCODES_H
#define KARVEL_TOOLS_COMMON_EXITCODES_H

#include <string>
#include <vector>

namespace KarvelTool {

enum ExitCode : int {
  /// Done; for the serving tools, stopped by SIGINT or SIGTERM.
  ExitSuccess = 0,
  /// A file named on the command line cannot be read or written.
  ExitFileError = 1,
  /// Bad command line: unknown command or option, missing or extra operand,
  /// a value that is no number or is out of range.
  ExitUsage = 2,
  /// No trace_client_config.txt (or --config FILE) to read, a key the tool
  /// needs is missing from it, or a value in it cannot be parsed.
  ExitConfiguration = 3,
  /// Nothing answers at the factory's endpoint (or it does not speak Ice),
  /// the debugger went away, or the tool cannot listen on its endpoints.
  ExitUnreachable = 4,
  /// No CPU has that label (any more).
  ExitUnknownLabel = 5,
  /// The target, or the library, refused the operation.
  ExitRefused = 6,
  /// A transfer is larger than Ice.MessageSizeMax allows.
  ExitMessageTooLarge = 7,
};

/// One row of the table: the status and what it means, in a few words.
struct ExitCodeRow {
  int code;
  const char *meaning;
};

/// Every status the tools use, in order.
const std::vector<ExitCodeRow> &ExitCodeRows();

/// The table as the tools print it at the end of --help.
std::string ExitCodeTable();

/// Why a tool cannot go on: a status of the table above and one line that
/// says why. ExitSuccess with no message: nothing wrong.
struct Diagnosis {
  int code = ExitSuccess;
  std::string message;

  /// True when something is wrong.
  explicit operator bool() const { return code != ExitSuccess; }
};

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_EXITCODES_H
