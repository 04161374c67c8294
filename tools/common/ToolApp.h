// SPDX-License-Identifier: MIT
// One command-line style for every Karvel tool: CLI11 with --help,
// --version (the project's version) and the shared exit-code table at the
// end of the help, and one-line messages "TOOL: reason" on standard error.
#ifndef KARVEL_TOOLS_COMMON_TOOLAPP_H
#define KARVEL_TOOLS_COMMON_TOOLAPP_H

#include "common/ExitCodes.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace KarvelTool {

/// The project's version, e.g. "1.0.0".
const char *Version();

/// Adds --version and puts `footer` and the exit-code table after the
/// options in the help. Call it once the subcommands exist, so that only the
/// tool's own help carries the table.
void Configure(CLI::App &app, const std::string &footer);

/// What a parse left to do.
struct ParseOutcome {
  enum Kind {
    Run,     ///< go on with the parsed options
    Printed, ///< help or version asked for; `text` holds it
    Error,   ///< bad command line; `text` holds the reason, one line
  };
  Kind kind = Run;
  std::string text;
};

/// Parses the arguments after the program name. Arguments are taken as
/// given, in order.
ParseOutcome Parse(CLI::App &app, const std::vector<std::string> &arguments);

/// Handles the outcome of a parse for a tool's main(): prints help or
/// version on standard output, or the reason and where to look for help on
/// standard error. Returns the exit status when the tool should stop, -1
/// when it should run.
int Finish(const std::string &tool, const ParseOutcome &outcome);

/// Prints the reason for a bad command line and where to look for help on
/// standard error; returns ExitUsage.
int UsageError(const std::string &tool, const std::string &message);

/// Prints "TOOL: message" on standard error and returns `code`.
int Fail(const std::string &tool, int code, const std::string &message);

/// Prints "TOOL: message" of `diagnosis` and returns its code.
int Fail(const std::string &tool, const Diagnosis &diagnosis);

/// Writes `line` and a line feed to standard error at once, whole even when
/// threads speak at the same time. Status lines ("listening on ...",
/// "stopped") and diagnoses go here; standard output holds only a tool's
/// answers, so that it can feed a pipe.
void Say(const std::string &line);

/// Like Say(), on standard output: for a line that is the tool's answer, or
/// (karvel-sim) the record of what its CPUs did, which readers of its
/// output wait for.
void Tell(const std::string &line);

/// Every part of `text` between `separator`s, empty ones included, so that
/// a stray separator shows.
std::vector<std::string> Split(const std::string &text, char separator);

/// `text` as a JSON string, quotes included. Always valid JSON: a byte that
/// is not part of well-formed UTF-8 (a label or file name in a code page,
/// say) is written as \u00XX, the character of the same number.
std::string JsonString(const std::string &text);

/// `text` for a line of text output: control characters, and bytes that are
/// not well-formed UTF-8, as C escapes (\n, \t, \r, \xNN), so that a label
/// or file name cannot start a line of its own or move the cursor.
std::string Printable(const std::string &text);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_TOOLAPP_H
