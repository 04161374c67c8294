// SPDX-License-Identifier: MIT
// Many threads in two debugger processes log into one trace-log file while
// their main threads run exports: every line in the file is whole and
// well-formed, and none is lost.
#include "FaultSupport.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

using KarvelFault::ChildLink;
using KarvelFault::ForkedChild;
using KarvelFault::RecordingHost;
using Orvo::Mek::Wexen::TargetAdapterEvent;

constexpr int threadCount = 8;
constexpr int minimumEvents = 220; // twenty rounds of the codes 0 to 10
constexpr int exportRounds = 30;

// What one process wrote, by kind of line.
struct Written {
  long stateEvents = 0;
  long downloads = 0;
  long published = 0;
  long lastEvent = 0; // the highest event number of any thread
};

std::string Label(const std::string &process, int thread) {
  // Labels of many lengths, up to 200 characters, so that lines differ.
  return process + "-T" + std::to_string(thread) + "-" +
         std::string(static_cast<std::size_t>(thread) * 25,
                     static_cast<char>('a' + thread));
}

std::string FileName(const std::string &process, int thread, long event) {
  return "f-" + process + "-" + std::to_string(thread) + "-" +
         std::to_string(event) + "-" +
         std::string(static_cast<std::size_t>((event * 37) % 2500), 'x');
}

struct EventThread {
  std::unique_ptr<RecordingHost> host;
  TargetAdapterEvent *handler = nullptr;
  long stateEvents = 0;
  long downloads = 0;
  long lastEvent = 0;
};

// Each thread sends events, every code from 0 to 10 (5 and 6 wait for the
// broker's reply) and a download every fourth time, at least `minimumEvents`
// times and on until the exports are done.
void SendEvents(EventThread &thread, const std::string &process, int index,
                const std::atomic<bool> &exportsDone) {
  for (long event = 0; event < minimumEvents || !exportsDone.load(); ++event) {
    thread.lastEvent = event;
    thread.handler->OnTargetStateChange(static_cast<int>(event % 11));
    ++thread.stateEvents;
    if (event % 4 == 0) {
      thread.handler->OnFileDownload(FileName(process, index, event).c_str());
      ++thread.downloads;
    }
  }
}

// Publishes and withdraws adapters, and asks for and drops their receivers,
// over and over: each export sets up the trace log and writes lines of its
// own while the event threads write theirs.
void RunExports(const std::string &process, Written &written) {
  for (int round = 0; round < exportRounds; ++round) {
    RecordingHost::Description description;
    description.label = process + "-X" + std::to_string(round);
    description.type = 8600 + round;
    RecordingHost extra(description);
    if (SrvAddTargetAdapter(1000 + round, &extra) == 0)
      ++written.published;
    TargetAdapterEvent *handler = nullptr;
    SrvGetRemoteEventHandler(&extra, &handler);
    if (handler) {
      handler->OnTargetStateChange(7);
      ++written.stateEvents;
    }
    SrvRemoveTargetAdapter(&extra);
    delete handler;
  }
}

Written LogUnderLoad(const std::string &process) {
  Written written;
  std::vector<EventThread> threads(threadCount);
  for (int i = 0; i < threadCount; ++i) {
    RecordingHost::Description description;
    description.label = Label(process, i);
    threads[i].host = std::make_unique<RecordingHost>(description);
    SrvGetRemoteEventHandler(threads[i].host.get(), &threads[i].handler);
    if (!threads[i].handler)
      return written;
  }
  std::atomic<bool> exportsDone{false};
  std::vector<std::thread> running;
  for (int i = 0; i < threadCount; ++i)
    running.emplace_back(SendEvents, std::ref(threads[i]), process, i,
                         std::cref(exportsDone));
  RunExports(process, written);
  exportsDone = true;
  for (std::thread &thread : running)
    thread.join();
  for (EventThread &thread : threads) {
    written.stateEvents += thread.stateEvents;
    written.downloads += thread.downloads;
    written.lastEvent = std::max(written.lastEvent, thread.lastEvent);
    SrvRemoveTargetAdapter(thread.host.get());
    delete thread.handler;
  }
  return written;
}

std::string Report(const Written &written) {
  return "written state " + std::to_string(written.stateEvents) + " files " +
         std::to_string(written.downloads) + " published " +
         std::to_string(written.published) + " last " +
         std::to_string(written.lastEvent);
}

long Count(const std::vector<std::string> &lines, const std::string &text) {
  return static_cast<long>(KarvelFault::CountContaining(lines, text));
}

long CountEndingWith(const std::vector<std::string> &lines,
                     const std::string &end) {
  long count = 0;
  for (const std::string &line : lines)
    if (line.size() >= end.size() &&
        line.compare(line.size() - end.size(), end.size(), end) == 0)
      ++count;
  return count;
}

bool Take(std::string_view &rest, std::string_view prefix) {
  if (rest.substr(0, prefix.size()) != prefix)
    return false;
  rest.remove_prefix(prefix.size());
  return true;
}

// Takes a decimal number (digits as in `allowed`) and returns its text.
std::string_view TakeNumber(std::string_view &rest,
                            const char *allowed = "0123456789") {
  const std::size_t end =
      std::min(rest.find_first_not_of(allowed), rest.size());
  const std::string_view number = rest.substr(0, end);
  rest.remove_prefix(end);
  return number;
}

bool TakeDigits(std::string_view &rest, std::size_t count) {
  return TakeNumber(rest).size() == count;
}

// "HH:MM:SS:mmm | ".
bool TakeStamp(std::string_view &rest) {
  return TakeDigits(rest, 2) && Take(rest, ":") && TakeDigits(rest, 2) &&
         Take(rest, ":") && TakeDigits(rest, 2) && Take(rest, ":") &&
         TakeDigits(rest, 3) && Take(rest, " | ");
}

struct KnownTexts {
  std::set<std::string> labels;
  long lastEvent[2] = {0, 0}; // of process A and B
};

// "<file> download." with a file name exactly as SendEvents made it.
bool DownloadMessage(std::string_view rest, const KnownTexts &known) {
  const std::string_view end = " download.";
  if (rest.size() < end.size() || rest.substr(rest.size() - end.size()) != end)
    return false;
  const std::string file(rest.substr(0, rest.size() - end.size()));
  std::string_view fields(file);
  if (!Take(fields, "f-") || fields.empty() ||
      (fields[0] != 'A' && fields[0] != 'B'))
    return false;
  const std::string process(1, fields[0]);
  fields.remove_prefix(1);
  if (!Take(fields, "-"))
    return false;
  const std::string_view thread = TakeNumber(fields);
  if (thread.size() != 1 || !Take(fields, "-"))
    return false;
  const std::string_view event = TakeNumber(fields);
  if (event.empty() || event.size() > 9)
    return false;
  const long number = std::stol(std::string(event));
  return number % 4 == 0 && number <= known.lastEvent[process == "B"] &&
         file == FileName(process, thread[0] - '0', number);
}

// "target <label> state change event <code> " after "On " or "Dispatched ".
bool StateMessage(std::string_view rest, const KnownTexts &known) {
  if (!Take(rest, "target "))
    return false;
  const std::size_t at = rest.rfind(" state change event ");
  if (at == std::string_view::npos ||
      known.labels.count(std::string(rest.substr(0, at))) != 1)
    return false;
  rest.remove_prefix(at + std::strlen(" state change event "));
  const std::string_view code = TakeNumber(rest);
  return !code.empty() && code.size() <= 2 &&
         std::stoi(std::string(code)) <= 10 && rest == " ";
}

bool AdapterMessage(std::string_view rest) {
  if (!Take(rest, "target adapter 0x") ||
      TakeNumber(rest, "0123456789abcdef").empty())
    return false;
  if (rest == " removed")
    return true;
  return Take(rest, " cpu id ") && !TakeNumber(rest).empty() &&
         Take(rest, " & type 86") && !TakeNumber(rest).empty() &&
         rest == " added";
}

// Marks, stamp, prefix and one of the messages these processes write, with
// a label or file name exactly as it was sent.
bool WellFormed(const std::string &line, const KnownTexts &known) {
  std::string_view rest(line);
  if (!Take(rest, "M     ") || !TakeStamp(rest) ||
      !Take(rest, "Karvel Server: "))
    return false;
  if (rest == "initializing service" || rest == "service initialized")
    return true;
  if (Take(rest, "On file ") || Take(rest, "Dispatched on file "))
    return DownloadMessage(rest, known);
  if (Take(rest, "On ") || Take(rest, "Dispatched "))
    return StateMessage(rest, known);
  return AdapterMessage(rest);
}

KnownTexts Known(const Written &a, const Written &b) {
  KnownTexts known;
  known.lastEvent[0] = a.lastEvent;
  known.lastEvent[1] = b.lastEvent;
  for (const char *process : {"A", "B"}) {
    for (int thread = 0; thread < threadCount; ++thread)
      known.labels.insert(Label(process, thread));
    for (int round = 0; round < exportRounds; ++round)
      known.labels.insert(std::string(process) + "-X" + std::to_string(round));
  }
  return known;
}

TEST(FaultLogging, LinesStayWholeWhileThreadsAndExportsLog) {
  KarvelTest::ScratchDir dirA;
  KarvelTest::ScratchDir dirB;
  const int brokerPort = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dirA.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .Broker(brokerPort)
                            .ServerThreads(8));
  KarvelTest::WriteFile(dirB.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .Broker(brokerPort)
                            .ServerThreads(8));
  // Both processes write the same file: same day, same pid text, and B's
  // Logs is A's.
  std::filesystem::create_directory(dirA.File("Logs"));
  std::filesystem::create_directory_symlink(dirA.File("Logs"),
                                            dirB.File("Logs"));
  ::setenv("ORVO_TRACE_LOGGING", "1", 1);
  ::setenv("ORVO_TRACE_DEBUGCLIENT_PID", "faults", 1);

  ForkedChild broker([brokerPort](ChildLink &link) {
    return KarvelFault::RunBroker(link, brokerPort, false);
  });
  ASSERT_TRUE(broker.WaitForLine("ready"));
  const std::string pathB = dirB.Path();
  ForkedChild processB([pathB](ChildLink &link) {
    if (::chdir(pathB.c_str()) != 0)
      return 1;
    std::string go;
    if (!link.Receive(go))
      return 1;
    link.Send(Report(LogUnderLoad("B")));
    return 0;
  });

  dirA.Enter();
  processB.Send("go");
  const Written writtenA = LogUnderLoad("A");
  std::string reportB;
  ASSERT_TRUE(
      processB.WaitForLine("written", &reportB, std::chrono::seconds(100)));
  EXPECT_EQ(0, processB.Wait());

  const long stateB = KarvelFault::Field(reportB, "state");
  const long filesB = KarvelFault::Field(reportB, "files");
  const long publishedB = KarvelFault::Field(reportB, "published");
  EXPECT_GE(stateB, threadCount * minimumEvents);
  EXPECT_EQ(exportRounds, writtenA.published);
  EXPECT_EQ(exportRounds, publishedB);

  const std::vector<std::string> logFiles =
      KarvelTest::TraceLogFiles(dirA.Path());
  ASSERT_EQ(1u, logFiles.size());
  const std::string &logFile = logFiles.front();
  const std::string text = KarvelTest::ReadFile(logFile);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ('\n', text.back()) << "the last line is cut";
  const std::vector<std::string> lines = KarvelTest::ReadLines(logFile);

  // Every line: the mark M, the time stamp, and one of the messages these
  // processes write, with a label or file name as it was sent.
  Written writtenB;
  writtenB.lastEvent = KarvelFault::Field(reportB, "last");
  const KnownTexts known = Known(writtenA, writtenB);
  long malformed = 0;
  for (const std::string &line : lines) {
    if (WellFormed(line, known))
      continue;
    if (++malformed <= 5)
      ADD_FAILURE() << "malformed line: " << line.substr(0, 300);
  }
  EXPECT_EQ(0, malformed);

  // No line lost: two lines per event, one per publish and withdrawal.
  EXPECT_EQ(writtenA.stateEvents, Count(lines, "On target A-"));
  EXPECT_EQ(writtenA.stateEvents, Count(lines, "Dispatched target A-"));
  EXPECT_EQ(stateB, Count(lines, "On target B-"));
  EXPECT_EQ(stateB, Count(lines, "Dispatched target B-"));
  EXPECT_EQ(writtenA.downloads, Count(lines, "On file f-A-"));
  EXPECT_EQ(writtenA.downloads, Count(lines, "Dispatched on file f-A-"));
  EXPECT_EQ(filesB, Count(lines, "On file f-B-"));
  EXPECT_EQ(filesB, Count(lines, "Dispatched on file f-B-"));
  EXPECT_EQ(2 * exportRounds, CountEndingWith(lines, " added"));
  EXPECT_EQ(2 * exportRounds, CountEndingWith(lines, " removed"));
}

} // namespace
