// SPDX-License-Identifier: MIT
// The trace log: opening from the environment, the level table, the gate,
// and the layout of the lines written to the file and echoed elsewhere.
#include "DebuggerCapture.h"
#include "Environment.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include "common/Platform.h"
#include "log/LogCall.h"
#include "log/TraceLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>

namespace {

using KarvelTest::DebuggerCapture;
using KarvelTest::FileExists;
using KarvelTest::OutputCapture;
using KarvelTest::ReadFile;
using KarvelTest::ScratchDir;
using KarvelTest::SetVariable;
namespace Log = Karvel::Log;

// OpenTraceLog receives the names of the variables, not their values, so a test sets the
// environment first and opens afterwards.
constexpr const char *levelVariable = "ORVO_TRACE_LOGGING";
constexpr const char *directoryVariable = "ORVO_TRACE_LOGGING_DIR";
// A regular expression fragment, not literal text: the bar is escaped because a bare one would
// mean alternation. It is pasted between the marks and the message in the expected patterns.
const char *const timeStamp = R"(\d\d:\d\d:\d\d:\d\d\d \| )";

void SetLevel(const char *value) { SetVariable(levelVariable, value); }

// Opens "t.txt" in the directory Logs of a fresh current directory.
class LogTraceLog : public ::testing::Test {
protected:
  // The directory variable holds a relative path, so the current directory must be the scratch one
  // before any log is opened.
  void SetUp() override {
    dir.Enter();
    SetVariable(directoryVariable, "Logs");
  }
  // Sets the level variable, then opens with the registry on. The value counts only when the name
  // is new; for a name opened before, the level is not read again.
  bool Open(const char *value, const char *name = "t.txt") {
    SetLevel(value);
    return Log::OpenTraceLog(name, levelVariable, directoryVariable, true);
  }
  // Reads the file while the log still holds it open. That works because each line is flushed as
  // it is written, which SecondHandleOpensTheLogWhileItIsWritten checks.
  std::string LogText(const char *name = "t.txt") const {
    return ReadFile(dir.File(std::string("Logs/") + name));
  }
  bool LogExists(const char *name = "t.txt") const {
    return FileExists(dir.File(std::string("Logs/") + name));
  }

  ScratchDir dir;
};

// One value of the level variable and what it turns into: whether the file is written, which
// echoes are on, and the effective level that the gates compare with.
struct LevelCase {
  const char *value; // null: unset
  bool enabled, toConsole, toDebugger;
  int level;
};

// Test names show the case.
void PrintTo(const LevelCase &c, std::ostream *out) {
  *out << levelVariable << (c.value ? std::string("=") + c.value : " unset");
}

class LogTraceLevel : public LogTraceLog,
                      public ::testing::WithParamInterface<LevelCase> {};

// Opening succeeds for every row, even where the log is disabled: a log object exists in those
// cases too, but it writes and echoes nothing.
TEST_P(LogTraceLevel, Table) {
  const LevelCase &c = GetParam();
  ASSERT_TRUE(Open(c.value));
  EXPECT_TRUE(FileExists(dir.File("Logs"))) << "created even when disabled";
  Log::TraceLog *log = Log::CurrentLog();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->IsEnabled(), c.enabled);
  EXPECT_EQ(log->IsConsole(), c.toConsole);
  EXPECT_EQ(log->IsDebugger(), c.toDebugger);
  EXPECT_EQ(Log::TraceLevel(), c.level);

  OutputCapture out(stdout);
  DebuggerCapture debugger;
  // TracePrint is handed the log directly and names no gate, so the log's own three flags decide
  // where the probe goes.
  Log::TracePrint(log, Log::MarkMessage, Log::StampTime, "probe");
  const std::string echoed = out.Take(), passed = debugger.Take();

  // Fatal, so that a wrong state stops the test before LogText reads a file that may not exist.
  ASSERT_EQ(LogExists(), c.enabled) << "a disabled log creates no file";
  const std::string line = c.enabled ? LogText() : std::string();
  if (c.enabled) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex(std::string("M     ") + timeStamp + "probe\n")))
        << line;
  }
  // The echo is compared with the file's line as a whole, time stamp included, so one formatted
  // line must serve all outputs.
  EXPECT_EQ(echoed, c.toConsole ? line : "");
  EXPECT_EQ(passed, c.toDebugger ? line : "");
}

// Values 1 and 2 give level 1, 3 to 5 give level 2, and 6 gives level 3. Values 2, 4, 5 and 6 echo
// to the console, 5 and 6 also to the debugger. A number outside 1 to 6 disables the log but is
// kept as the level, as 42 and -1 show. Only leading digits count: "3abc" acts as 3, and "abc" as
// 0.
INSTANTIATE_TEST_SUITE_P(
    LogValues, LogTraceLevel,
    ::testing::Values(LevelCase{nullptr, false, false, false, 0},
                      LevelCase{"0", false, false, false, 0},
                      LevelCase{"1", true, false, false, 1},
                      LevelCase{"2", true, true, false, 1},
                      LevelCase{"3", true, false, false, 2},
                      LevelCase{"4", true, true, false, 2},
                      LevelCase{"5", true, true, true, 2},
                      LevelCase{"6", true, true, true, 3},
                      LevelCase{"7", false, false, false, 7},
                      LevelCase{"42", false, false, false, 42},
                      LevelCase{"-1", false, false, false, -1},
                      LevelCase{"3abc", true, false, false, 2},
                      LevelCase{"abc", false, false, false, 0}));

// Which gated lines each effective level lets through.
struct GateCase {
  const char *value;
  // Indexed in step with the gates array in the test below, so the two orders must change
  // together.
  bool passes[3]; // FromLevel1, FromLevel2, FromLevel3
};

void PrintTo(const GateCase &c, std::ostream *out) {
  *out << levelVariable << "=" << c.value;
}

class LogTraceGate : public LogTraceLog,
                     public ::testing::WithParamInterface<GateCase> {};

// Checks each gate twice: by asking Passes, and by writing a line through it and looking for that
// line in the file. With value 3 the effective level is 2, so the first two lines arrive and the
// third does not.
TEST_P(LogTraceGate, LevelAboveGateWrites) {
  const GateCase &c = GetParam();
  ASSERT_TRUE(Open(c.value));
  std::string expected;
  const Log::Gate gates[] = {Log::FromLevel1, Log::FromLevel2, Log::FromLevel3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Log::Passes(gates[i]), c.passes[i]) << "gate " << gates[i];
    if (c.passes[i])
      expected += "gate " + std::to_string(gates[i]) + "\n";
  }
  {
    // Value 6 echoes to standard output and the debugger as well. The captures swallow those
    // echoes, which are not compared here, and end with this block.
    OutputCapture out(stdout);
    DebuggerCapture debugger;
    for (const Log::Gate gate : gates)
      Log::Line(gate, Log::MarkMessage, "gate %d", gate);
  }
  std::string messages;
  const std::string text = LogText();
  // Removes marks and time from the start of a line, leaving only the message to compare. A line
  // without this layout stays as it is, and the final comparison then fails.
  const std::regex prefix(std::string("^M     ") + timeStamp);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    messages += std::regex_replace(text.substr(at, end - at + 1), prefix, "");
    at = end + 1;
  }
  EXPECT_EQ(messages, expected);
}

INSTANTIATE_TEST_SUITE_P(LogLevels, LogTraceGate,
                         ::testing::Values(GateCase{"1", {true, false, false}},
                                           GateCase{"3", {true, true, false}},
                                           GateCase{"6", {true, true, true}}));

TEST_F(LogTraceLog, LineLayoutThroughTheGate) {
  ASSERT_TRUE(Open("6"));
  OutputCapture out(stdout);
  DebuggerCapture debugger;
  Log::Line(Log::FromLevel3, Log::MarkMessage, "Karvel: hello %d", 5);
  // The message brings its own CR LF, while the one before has no line end at all; both must come
  // out with a single line feed.
  Log::Line(Log::FromLevel1, Log::MarkError, "Karvel: failed\r\n");
  // A gate above the highest level the variable can set.
  Log::Line(static_cast<Log::Gate>(4), Log::MarkMessage,
            "never: level 3 is below 4");
  const std::string echoed = out.Take(), passed = debugger.Take();

  // The match covers the whole text, so the line sent through gate 4 would break it if it had been
  // written.
  const std::string text = LogText();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(std::string("M     ") + timeStamp + "Karvel: hello 5\n" +
                       "    E " + timeStamp + "Karvel: failed\n")))
      << text;
  EXPECT_EQ(echoed, text);
  EXPECT_EQ(passed, text);
}

// Writes one line for each kind and grows the expected pattern alongside, then matches the file
// once, which checks the order of the lines too. Kinds 0 and 7 give no date or time but a single
// blank after the six mark columns.
TEST_F(LogTraceLog, StampKinds) {
  ASSERT_TRUE(Open("1"));
  const struct {
    int kind;
    const char *stamp;
  } kinds[] = {
      {Log::StampDate, R"(\d\d/\d\d/\d\d \| )"},
      {Log::StampTime, timeStamp},
      {Log::StampDateTime, R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d\d\d \| )"},
      {0, " "},
      {7, " "}};
  std::string pattern;
  for (const auto &k : kinds) {
    Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, k.kind, "kind %d",
                    k.kind);
    pattern += std::string("M     ") + k.stamp + "kind " +
               std::to_string(k.kind) + "\n";
  }
  const std::string text = LogText();
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
}

TEST_F(LogTraceLog, MarksZeroWritesNothing) {
  ASSERT_TRUE(Open("1"));
  Log::TracePrint(Log::CurrentLog(), 0, Log::StampTime, "nothing");
  EXPECT_FALSE(LogExists()) << "not even opened";
  // The same log now gets a mark, and the file appears with this line alone: the call without
  // marks left nothing behind to be written later.
  Log::TracePrint(Log::CurrentLog(), Log::MarkWarning, 0, "one");
  EXPECT_EQ(LogText(), " W     one\n");
  // A null log must be accepted quietly; the check is that the call returns.
  Log::TracePrint(nullptr, Log::MarkMessage, 0, "no log");
}

TEST_F(LogTraceLog, UnopenableFileIsRetriedWithTheNextLine) {
  // Two levels: the log creates only one, so the file cannot be opened.
  SetVariable(directoryVariable, "missing/Logs");
  // Opening succeeds although the file cannot be created yet, because the file is first opened
  // when a line is written. Value 2 adds the console echo, which shows both lines.
  ASSERT_TRUE(Open("2"));
  OutputCapture out(stdout);
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "first");
  // Looked up before the test itself makes the directories, as afterwards nothing could tell who
  // created "missing".
  const bool createdByLog = FileExists(dir.File("missing"));
  const bool created = std::filesystem::create_directories("missing/Logs");
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "second");
  const std::string echoed = out.Take();

  ASSERT_FALSE(createdByLog);
  ASSERT_TRUE(created);
  EXPECT_EQ(echoed, "M      first\nM      second\n")
      << "echoes happen whether or not the file opened";
  // The first line is gone from the file for good: the log retries the opening, not the lines it
  // could not write.
  EXPECT_EQ(ReadFile(dir.File("missing/Logs/t.txt")), "M      second\n");
}

// Another process (a viewer, a second writer) may open the day's log while
// the library holds it open for writing.
TEST_F(LogTraceLog, SecondHandleOpensTheLogWhileItIsWritten) {
  ASSERT_TRUE(Open("1"));
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "first");
  // Opening for both reading and writing needs an existing file and does not truncate it, so the
  // first line is still there to be read.
  std::fstream other(dir.File("Logs/t.txt"),
                     std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(other.is_open()) << "opened for reading and writing";
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "second");
  // Read raw: the line end is the platform's text-mode one, which the
  // platform tests check.
  std::string lines;
  // A carriage return is cut off where there is one; without it, find returns npos and substr
  // keeps the whole line. The bar marks where each line ended.
  for (std::string line; std::getline(other, line);)
    lines += line.substr(0, line.find('\r')) + "|";
  EXPECT_EQ(lines, "M      first|M      second|") << "each line flushed";
}

// The message is twice the line size and its line feed stands at the very end, so cutting the
// message loses it. The written line must still end in a line feed, with no other before it.
TEST_F(LogTraceLog, LongMessageStaysInsideTheLine) {
  ASSERT_TRUE(Open("1"));
  const std::string message(2 * Log::TraceLog::lineSize, 'a');
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, Log::StampTime, "%s\n",
                  message.c_str());
  const std::string text = LogText();
  EXPECT_LT(text.size(), static_cast<std::size_t>(Log::TraceLog::lineSize));
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST_F(LogTraceLog, WithoutDirectoryVariableWritesHere) {
  SetLevel("1");
  // A null directory variable is allowed and means the current directory. The fixture has set the
  // directory variable to "Logs", but without its name the log does not look there.
  ASSERT_TRUE(Log::OpenTraceLog("here.txt", levelVariable, nullptr, true));
  Log::TracePrint(Log::CurrentLog(), Log::MarkMessage, 0, "x");
  EXPECT_EQ(ReadFile(dir.File("here.txt")), "M      x\n");
  EXPECT_FALSE(FileExists(dir.File("Logs")));
}

// A null file name or level variable is refused before anything happens: no directory is made, no
// log becomes current and the level stays 0.
TEST_F(LogTraceLog, NullArgumentsChangeNothing) {
  SetLevel("1");
  EXPECT_FALSE(
      Log::OpenTraceLog(nullptr, levelVariable, directoryVariable, true));
  EXPECT_FALSE(Log::OpenTraceLog("t.txt", nullptr, directoryVariable, true));
  EXPECT_EQ(Log::CurrentLog(), nullptr);
  EXPECT_EQ(Log::TraceLevel(), 0);
  EXPECT_FALSE(FileExists(dir.File("Logs")));
}

TEST_F(LogTraceLog, RegistryKeepsOneLogPerName) {
  ASSERT_TRUE(Open("1", "day1.txt"));
  Log::TraceLog *day1 = Log::CurrentLog();
  ASSERT_TRUE(Open("6", "day2.txt"));
  Log::TraceLog *day2 = Log::CurrentLog();
  EXPECT_NE(day1, day2);
  EXPECT_EQ(Log::TraceLevel(), 3) << "a new name reads the level again";
  // Going back to day1.txt makes the first object current again. The level is one value for the
  // process, not one per log: it stays at the 3 read for day2.txt, neither returning to day1's 1
  // nor taking the 2 that value 3 would give.
  ASSERT_TRUE(Open("3", "day1.txt"));
  EXPECT_EQ(Log::CurrentLog(), day1);
  EXPECT_EQ(Log::TraceLevel(), 3) << "a known name reads nothing";
  EXPECT_EQ(day1->Path(), Karvel::Platform::JoinPath("Logs", "day1.txt"));
}

// With the registry off, a second open reports success but ignores its arguments: the log for
// a.txt stays current and value 6 is not read.
TEST_F(LogTraceLog, WithoutRegistryTheCurrentLogStays) {
  SetLevel("1");
  ASSERT_TRUE(
      Log::OpenTraceLog("a.txt", levelVariable, directoryVariable, false));
  Log::TraceLog *first = Log::CurrentLog();
  SetLevel("6");
  ASSERT_TRUE(
      Log::OpenTraceLog("b.txt", levelVariable, directoryVariable, false));
  EXPECT_EQ(Log::CurrentLog(), first);
  EXPECT_EQ(Log::TraceLevel(), 1);
}

struct MarksCase {
  int marks;
  const char *text;
};

void PrintTo(const MarksCase &c, std::ostream *out) {
  *out << "marks 0x" << std::hex << c.marks;
}

class LogMarks : public ::testing::TestWithParam<MarksCase> {};

TEST_P(LogMarks, Text) {
  // Six columns and the terminating NUL.
  char out[7];
  Log::FormatMarks(GetParam().marks, out);
  EXPECT_STREQ(out, GetParam().text);
}

// Each of the five low bits has a fixed column, so 0x11 sets the first and the fifth and leaves
// blanks between. The sixth column stays blank, and 0x20, which has no letter, gives blanks only.
INSTANTIATE_TEST_SUITE_P(
    LogBits, LogMarks,
    ::testing::Values(MarksCase{0x01, "M     "}, MarksCase{0x10, "    E "},
                      MarksCase{0x11, "M   E "}, MarksCase{0x02, " W    "},
                      MarksCase{0x04, "  F   "}, MarksCase{0x08, "   A  "},
                      MarksCase{0x1F, "MWFAE "}, MarksCase{0x20, "      "}));

struct LineEndCase {
  const char *in;
  const char *out;
};

void PrintTo(const LineEndCase &c, std::ostream *out) {
  *out << (*c.in ? "text" : "empty text");
  // Spells out each character, since raw carriage returns and line feeds would break up the
  // printed test name.
  for (const char *p = c.in; *p; ++p)
    *out << (*p == '\r' ? " CR" : *p == '\n' ? " LF" : " x");
}

class LogLineEnd : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LogLineEnd, ReplacesOneLineEnd) {
  std::string text = GetParam().in;
  const std::size_t length = text.size();
  // Makes room for an added line feed and the NUL. The filler shows a missing terminator: "x"
  // becomes x##, which must turn into x, line feed, NUL with a result of 2; a leftover # would
  // spoil the comparison.
  text.resize(length + 2, '#');
  const std::size_t result = Log::NormaliseLineEnd(&text[0], length);
  EXPECT_STREQ(text.c_str(), GetParam().out);
  EXPECT_EQ(result, std::strlen(GetParam().out));
}

// CR LF and LF CR count as one line end, but two equal characters do not: in "x\r\r" only the last
// one is replaced. Earlier line ends are left alone, and text without a line end gains one.
INSTANTIATE_TEST_SUITE_P(
    LogRule, LogLineEnd,
    ::testing::Values(LineEndCase{"x\r\n", "x\n"}, LineEndCase{"x\n\r", "x\n"},
                      LineEndCase{"x\n\n", "x\n\n"}, LineEndCase{"x\r", "x\n"},
                      LineEndCase{"x\n", "x\n"}, LineEndCase{"x", "x\n"},
                      LineEndCase{"x\r\r", "x\r\n"},
                      LineEndCase{"x\r\n\r\n", "x\r\n\n"},
                      LineEndCase{"", "\n"}, LineEndCase{"\r\n", "\n"}));

} // namespace

namespace {

// The directory of the log this process's exit-time check reads.
ScratchDir *keptDir = nullptr;

// Runs after the log facility's own end, since it was registered before the
// facility was made: the process fails unless the line reached the file.
void WriteAfterTheFacilitysEnd() {
  Log::Line(Log::FromLevel1, Log::MarkWarning, "written after the end");
  const bool written =
      ReadFile(keptDir->File("Logs/t.txt")).find("written after the end") !=
      std::string::npos;
  // Deleted only after the file has been read, and before the possible _Exit, which would end the
  // process without any further clean-up.
  delete keptDir;
  if (!written) {
    std::fputs("the kept log lost a line written after its facility's end\n",
               stderr);
    // Calling exit again from an exit handler is undefined, so the failure status is set by ending
    // the process at once.
    std::_Exit(3);
  }
}

// An exit that goes on while a call still runs in the library keeps the logs
// open: the call's line when it returns still reaches the file. The check
// runs at this process's exit, after the test body.
TEST(LogKeptOpen, LineAfterTheFacilitysEndReachesTheFile) {
  keptDir = new ScratchDir; // removed by the exit-time check
  keptDir->Enter();
  // Exit handlers run in reverse order of registration, so this must come before the log is
  // opened; registered later, the check would run while the facility was still alive.
  ASSERT_EQ(0, std::atexit(WriteAfterTheFacilitysEnd));
  SetVariable(directoryVariable, "Logs");
  SetLevel("1");
  ASSERT_TRUE(
      Log::OpenTraceLog("t.txt", levelVariable, directoryVariable, true));
  // The body ends without an expectation on the file: the verdict comes from the exit handler, as
  // the exit status of the process.
  Log::KeepLogsOpenAtExit();
}

} // namespace
