// The exit statuses of every Karvel tool: one table, so that a script reads
// a status the same way whichever tool it ran.
#ifndef KARVEL_TOOLS_COMMON_EXITCODES_H
#define KARVEL_TOOLS_COMMON_EXITCODES_H

namespace KarvelTool {

enum ExitCode : int {
  /// Done; for the serving tools, stopped by SIGINT or SIGTERM.
  ExitSuccess = 0,
  /// A file named on the command line cannot be read or written.
  ExitFileError = 1,
  /// Bad command line: unknown command or option, missing or extra operand,
  /// a value that is no number or is out of range.
  ExitUsage = 2,
  /// No trace_client_config.txt (or --config FILE) to read, or a key the
  /// tool needs is missing from it.
  ExitConfiguration = 3,
  /// Nothing listens at the factory's endpoint, or the tool cannot listen on
  /// its own endpoints.
  ExitUnreachable = 4,
  /// No CPU has that label.
  ExitUnknownLabel = 5,
  /// The target, or the library, refused the operation.
  ExitRefused = 6,
  /// A transfer is larger than Ice.MessageSizeMax allows.
  ExitMessageTooLarge = 7,
};

/// The table above as the tools print it at the end of --help.
const char *ExitCodeTable();

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_EXITCODES_H
