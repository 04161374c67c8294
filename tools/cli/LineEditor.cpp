// SPDX-License-Identifier: MIT
#include "cli/LineEditor.h"

#include "cli/CliArguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
// libedit's readline interface; it declares C functions without extern "C"
// guards of its own on some releases.
extern "C" {
#include <editline/readline.h>
}

namespace KarvelCli {
namespace {

// libedit calls back through plain functions: the names live here while
// the one editor of the process does.
std::vector<std::string> commandNames;
std::vector<std::string> registerNames;
std::vector<std::string> cpuLabels;
const std::vector<std::string> *candidates = nullptr;
std::vector<std::string> matches;
std::size_t nextMatch = 0;

char *NextMatch(const char *text, int state) {
  if (state == 0) {
    matches = candidates ? Completions(*candidates, text)
                         : std::vector<std::string>();
    nextMatch = 0;
  }
  if (nextMatch >= matches.size())
    return nullptr;
  // libedit frees what it is given.
  return strdup(matches[nextMatch++].c_str());
}

char **Complete(const char *text, int start, int) {
  const std::string before(rl_line_buffer, static_cast<std::size_t>(start));
  switch (CompletionFor(before)) {
  case CompletionKind::Command:
    candidates = &commandNames;
    break;
  case CompletionKind::Register:
    candidates = &registerNames;
    break;
  case CompletionKind::Label:
    candidates = &cpuLabels;
    break;
  case CompletionKind::None:
    candidates = nullptr;
    break;
  }
  // No file names in place of a command or register.
  rl_attempted_completion_over = 1;
  return rl_completion_matches(text, NextMatch);
}

} // namespace

LineEditor::LineEditor(std::vector<std::string> commands,
                       std::vector<std::string> registers,
                       std::vector<std::string> labels) {
  cpuLabels = std::move(labels);
  commandNames = std::move(commands);
  commandNames.insert(commandNames.end(), {"help", "quit", "exit"});
  registerNames = std::move(registers);
  rl_readline_name = "karvel";
  rl_attempted_completion_function = Complete;
  using_history();
}

LineEditor::~LineEditor() { clear_history(); }

bool LineEditor::ReadLine(const std::string &prompt, std::string &line) {
  char *text = readline(prompt.c_str());
  if (!text)
    return false;
  line = text;
  std::free(text);
  if (line.find_first_not_of(" \t") != std::string::npos)
    add_history(line.c_str());
  return true;
}

std::vector<std::string> Completions(const std::vector<std::string> &names,
                                     const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &name : names)
    if (name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(name);
  return found;
}

CompletionKind CompletionFor(const std::string &lineBeforeWord) {
  std::vector<std::string> words;
  std::string error;
  if (!SplitLine(lineBeforeWord, words, error))
    return CompletionKind::None;
  // A label is being given.
  if (!words.empty() && words.back() == "--cpu" &&
      lineBeforeWord.find_last_not_of(" \t") + 1 < lineBeforeWord.size())
    return CompletionKind::Label;
  // Global options come first: "--cpu X" and "--json" before the command.
  std::size_t at = 0;
  while (at < words.size() && words[at].compare(0, 2, "--") == 0)
    at += words[at] == "--cpu" ? 2 : 1;
  if (at >= words.size())
    return at == words.size() ? CompletionKind::Command : CompletionKind::None;
  if (words[at] == "reg" && words.size() == at + 1)
    return CompletionKind::Register;
  return CompletionKind::None;
}

} // namespace KarvelCli
