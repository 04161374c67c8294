// SPDX-License-Identifier: MIT
#include "common/ToolApp.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace KarvelTool {

const std::vector<ExitCodeRow> &ExitCodeRows() {
  static const std::vector<ExitCodeRow> rows = {
      {ExitSuccess, "success (serving tools: stopped by SIGINT or SIGTERM)"},
      {ExitFileError, "a file named on the command line cannot be read or "
                      "written"},
      {ExitUsage, "bad command line, or a value out of range"},
      {ExitConfiguration, "no trace_client_config.txt (or --config FILE), a "
                          "key it needs, or a value in it that is no "
                          "endpoint"},
      {ExitUnreachable, "nothing listening at the factory's endpoint, no Ice "
                        "answer there, the debugger went away, or cannot "
                        "listen"},
      {ExitUnknownLabel, "no CPU has that label (any more)"},
      {ExitRefused, "the target refused the operation"},
      {ExitMessageTooLarge, "a transfer larger than Ice.MessageSizeMax"},
  };
  return rows;
}

std::string ExitCodeTable() {
  std::string table = "Exit status (the same for every Karvel tool):";
  for (const ExitCodeRow &row : ExitCodeRows())
    table += "\n  " + std::to_string(row.code) + "  " + row.meaning;
  return table;
}

const char *Version() { return KARVEL_VERSION; }

void Configure(CLI::App &app, const std::string &footer) {
  app.set_version_flag("--version", app.get_name() + " " + Version(),
                       "Print the version and exit");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
  app.get_formatter()->label("Subcommands", "Commands");
  app.footer(footer.empty() ? ExitCodeTable()
                            : footer + "\n\n" + ExitCodeTable());
}

ParseOutcome Parse(CLI::App &app, const std::vector<std::string> &arguments) {
  // CLI11 takes its arguments last to first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  ParseOutcome outcome;
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    outcome.kind = ParseOutcome::Printed;
    outcome.text = app.help();
  } catch (const CLI::CallForAllHelp &) {
    outcome.kind = ParseOutcome::Printed;
    outcome.text = app.help("", CLI::AppFormatMode::All);
  } catch (const CLI::CallForVersion &e) {
    outcome.kind = ParseOutcome::Printed;
    outcome.text = std::string(e.what()) + "\n";
  } catch (const CLI::ParseError &e) {
    outcome.kind = ParseOutcome::Error;
    outcome.text = e.what();
  }
  return outcome;
}

int Finish(const std::string &tool, const ParseOutcome &outcome) {
  switch (outcome.kind) {
  case ParseOutcome::Run:
    return -1;
  case ParseOutcome::Printed:
    std::cout << outcome.text;
    return ExitSuccess;
  case ParseOutcome::Error:
    break;
  }
  return UsageError(tool, outcome.text);
}

int UsageError(const std::string &tool, const std::string &message) {
  Say(tool + ": " + message + "\nTry '" + tool + " --help'.");
  return ExitUsage;
}

int Fail(const std::string &tool, int code, const std::string &message) {
  Say(tool + ": " + message);
  return code;
}

int Fail(const std::string &tool, const Diagnosis &diagnosis) {
  return Fail(tool, diagnosis.code, diagnosis.message);
}

namespace {

void WriteLine(std::FILE *stream, const std::string &line) {
  static std::mutex lock;
  const std::lock_guard<std::mutex> guard(lock);
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

} // namespace

void Say(const std::string &line) { WriteLine(stderr, line); }

void Tell(const std::string &line) { WriteLine(stdout, line); }

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos)
      return parts;
    begin = end + 1;
  }
}

std::string JsonString(const std::string &text) {
  std::string json = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

} // namespace KarvelTool
