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

namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when the byte
// there starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, or a sequence cut short).
std::size_t Utf8Length(const std::string &text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF)
      return 0;
  return length;
}

std::string Escaped(const char *format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  return escape;
}

} // namespace

std::string JsonString(const std::string &text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const unsigned char u = static_cast<unsigned char>(c);
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) {
      json += Escaped("\\u%04x", u);
      ++at;
    } else if (length > 1) {
      json.append(text, at, length);
      at += length;
    } else {
      if (c == '"' || c == '\\')
        json += std::string("\\") + c;
      else if (u < 0x20)
        json += Escaped("\\u%04x", u);
      else
        json += c;
      ++at;
    }
  }
  return json + "\"";
}

std::string Printable(const std::string &text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    // U+0080 to U+009F, two bytes from 0xC2: terminals may act on them.
    const bool c1 = length == 2 && u == 0xC2 &&
                    static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length > 1 && !c1) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    if (length == 1 && u >= 0x20 && u != 0x7F)
      shown += text[at];
    else if (u == '\n')
      shown += "\\n";
    else if (u == '\t')
      shown += "\\t";
    else if (u == '\r')
      shown += "\\r";
    else
      shown += Escaped("\\x%02x", u);
    ++at;
  }
  return shown;
}

} // namespace KarvelTool
