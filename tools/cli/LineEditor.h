// SPDX-License-Identifier: MIT
// The interactive shell's line input: libedit's prompt, history, line
// editing and Tab completion of command and register names.
#ifndef KARVEL_TOOLS_CLI_LINEEDITOR_H
#define KARVEL_TOOLS_CLI_LINEEDITOR_H

#include <string>
#include <vector>

namespace KarvelCli {

class LineEditor {
public:
  /// Completes the first word of a command from `commands`, the word after
  /// "reg" from `registers` and the one after "--cpu" from `labels`.
  LineEditor(std::vector<std::string> commands,
             std::vector<std::string> registers,
             std::vector<std::string> labels);
  ~LineEditor();
  LineEditor(const LineEditor &) = delete;
  LineEditor &operator=(const LineEditor &) = delete;

  /// Shows `prompt` and reads one edited line; false at the end of input
  /// (Ctrl-D). A line that is not blank joins the history.
  bool ReadLine(const std::string &prompt, std::string &line);
};

/// The names among `names` that start with `prefix`, for completion.
std::vector<std::string> Completions(const std::vector<std::string> &names,
                                     const std::string &prefix);

/// What the word being completed in `line` is, by the words before it:
/// the command names, the register names, the CPU labels, or nothing.
enum class CompletionKind { Command, Register, Label, None };
CompletionKind CompletionFor(const std::string &lineBeforeWord);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_LINEEDITOR_H
