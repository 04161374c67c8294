// SPDX-License-Identifier: MIT
// The five exports of the real shared library, called as a host would.
#include "BackgroundCall.h"
#include "FakeHost.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using HostAdapter = KarvelTest::FakeHost;
using KarvelTest::OutputCapture;
using KarvelTest::ScratchDir;
namespace Wexen = Orvo::Mek::Wexen;

using KarvelTest::IsListening;

// Every log file written under Logs, concatenated.
std::string AllLogs(const ScratchDir &dir) {
  std::string text;
  for (const std::string &line : KarvelTest::TraceLogText(dir.Path()))
    text += line + "\n";
  return text;
}

// Today's log-file name by the local calendar, independent of the library.
std::string TodaysLogName(const char *pid) {
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  ::localtime_r(&now, &date);
  return "orvo_trace_log_" + std::to_string(date.tm_mon + 1) +
         std::to_string(date.tm_mday) + std::to_string(date.tm_year + 1900) +
         "_" + pid + ".txt";
}

class BoundaryExports : public ::testing::Test {
protected:
  void SetUp() override { dir.Enter(); }
  ScratchDir dir;
};

TEST_F(BoundaryExports, FreeTargetAdapterNullDoesNothing) {
  FreeTargetAdapter(nullptr);
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs"))) << "no log set-up";
}

TEST_F(BoundaryExports, FreeTargetAdapterDestroysThroughTheLastSlot) {
  bool destroyed = false;
  auto *adapter = new HostAdapter;
  adapter->onDestruction = [&destroyed] { destroyed = true; };
  FreeTargetAdapter(adapter);
  EXPECT_TRUE(destroyed);
}

TEST_F(BoundaryExports, RemoveBeforeAnyAddIsRefused) {
  HostAdapter adapter;
  EXPECT_EQ(SrvRemoveTargetAdapter(&adapter), -1);
  EXPECT_EQ(SrvRemoveTargetAdapter(nullptr), -1);
  EXPECT_TRUE(adapter.Calls().empty());
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("Logs"))) << "no log set-up";
}

// After NewTargetAdapter the process is a client: SrvAddTargetAdapter
// succeeds without starting the service, even with a configuration that
// would let it start.
enum class Config { None, NoBrokerKey, NobodyListening };

// Test names show the case.
void PrintTo(Config config, std::ostream *out) {
  *out << (config == Config::None          ? "no configuration file"
           : config == Config::NoBrokerKey ? "configuration without broker"
                                           : "nobody listening");
}

// Writes the configuration file into the current directory.
void WriteConfig(Config config, int port) {
  if (config == Config::NoBrokerKey)
    KarvelTest::WriteFile("trace_client_config.txt", "# no broker here\n");
  if (config == Config::NobodyListening)
    KarvelTest::WriteFile("trace_client_config.txt",
                          KarvelTest::LoopbackConfig(port, port));
}

class BoundaryClientMode : public BoundaryExports,
                           public ::testing::WithParamInterface<Config> {};

TEST_P(BoundaryClientMode, AddAfterNewStartsNothing) {
  const int port = KarvelTest::PickFreePort();
  WriteConfig(GetParam(), port);
  ::setenv("ORVO_TRACE_LOGGING", "6", 1);
  Wexen::TargetAdapter *client = reinterpret_cast<Wexen::TargetAdapter *>(1);
  HostAdapter adapter;
  OutputCapture out(stdout), debugger(stderr);
  const int created = NewTargetAdapter("cpu0", &client);
  const int added = SrvAddTargetAdapter(1, &adapter);
  out.Take();
  debugger.Take();

  EXPECT_EQ(created, -1) << "nobody serves";
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(added, 0);

  EXPECT_FALSE(IsListening(port));
  EXPECT_TRUE(adapter.Calls().empty());
  const std::string logs = AllLogs(dir);
  EXPECT_NE(logs.find("Karvel: Unable to connect"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("initializing service"), std::string::npos) << logs;
  EXPECT_EQ(SrvRemoveTargetAdapter(&adapter), -1) << "nothing was published";
}

INSTANTIATE_TEST_SUITE_P(BoundaryConfig, BoundaryClientMode,
                         ::testing::Values(Config::None,
                                           Config::NobodyListening));

// Without a reachable broker no receiver is handed out, and the caller's
// preset pointer stays as it was.
class BoundaryNoBroker : public BoundaryExports,
                         public ::testing::WithParamInterface<Config> {};

TEST_P(BoundaryNoBroker, LeavesThePresetPointer) {
  const KarvelTest::ClosedPort closed;
  WriteConfig(GetParam(), closed.Port());
  HostAdapter adapter;
  KarvelTest::FakeEvent preset;
  Wexen::TargetAdapterEvent *handler = &preset;
  EXPECT_EQ(SrvGetRemoteEventHandler(&adapter, &handler), 0);
  EXPECT_EQ(handler, &preset);
  EXPECT_EQ(SrvGetRemoteEventHandler(&adapter, nullptr), 0);
  EXPECT_TRUE(adapter.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(BoundaryConfig, BoundaryNoBroker,
                         ::testing::Values(Config::None, Config::NoBrokerKey,
                                           Config::NobodyListening));

// Whatever the host set, the exports that run the log set-up put their log
// under Logs of the current directory.
enum class Export { Add, GetEventHandler, New };

void PrintTo(Export call, std::ostream *out) {
  *out << (call == Export::Add               ? "SrvAddTargetAdapter"
           : call == Export::GetEventHandler ? "SrvGetRemoteEventHandler"
                                             : "NewTargetAdapter");
}

class BoundaryLogDirectory : public BoundaryExports,
                             public ::testing::WithParamInterface<Export> {};

TEST_P(BoundaryLogDirectory, IsForcedToLogs) {
  ::setenv("ORVO_TRACE_LOGGING_DIR", dir.File("elsewhere").c_str(), 1);
  ::setenv("ORVO_TRACE_LOGGING", "1", 1);
  HostAdapter adapter;
  Wexen::TargetAdapterEvent *handler = nullptr;
  Wexen::TargetAdapter *client = nullptr;
  switch (GetParam()) {
  case Export::Add:
    EXPECT_EQ(SrvAddTargetAdapter(1, &adapter), -1) << "no configuration";
    break;
  case Export::GetEventHandler:
    EXPECT_EQ(SrvGetRemoteEventHandler(&adapter, &handler), 0);
    break;
  case Export::New:
    EXPECT_EQ(NewTargetAdapter("cpu0", &client), -1) << "no configuration";
    break;
  }
  EXPECT_STREQ(std::getenv("ORVO_TRACE_LOGGING_DIR"), "Logs");
  EXPECT_TRUE(KarvelTest::FileExists(dir.File("Logs")));
  EXPECT_FALSE(KarvelTest::FileExists(dir.File("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(BoundaryExports, BoundaryLogDirectory,
                         ::testing::Values(Export::Add, Export::GetEventHandler,
                                           Export::New));

// The day's log: one export in a directory with ORVO_TRACE_LOGGING=2 writes
// Logs/orvo_trace_log_<month><day><year>_<pid>.txt and echoes the same line
// to standard output.
TEST_F(BoundaryExports, DaysLogFileAndConsoleEcho) {
  ::setenv("ORVO_TRACE_LOGGING", "2", 1);
  ::setenv("ORVO_TRACE_DEBUGCLIENT_PID", "4711", 1);
  // A configuration without a broker: the lookup writes one line.
  KarvelTest::WriteFile("trace_client_config.txt", "# no broker here\n");
  const std::string before = TodaysLogName("4711");
  HostAdapter adapter;
  Wexen::TargetAdapterEvent *handler = nullptr;
  OutputCapture out(stdout);
  const int result = SrvGetRemoteEventHandler(&adapter, &handler);
  const std::string echoed = out.Take();
  EXPECT_EQ(result, 0);

  // Named for the day the call ran on, which is the day before it or the
  // day after it when the call spans midnight.
  const std::string after = TodaysLogName("4711");
  std::vector<std::string> logs;
  for (const auto &entry :
       std::filesystem::directory_iterator(dir.File("Logs")))
    logs.push_back(entry.path().filename().string());
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs.front();
  EXPECT_TRUE(name == before || name == after) << name;
  const std::string text = KarvelTest::ReadFile(dir.File("Logs/" + name));
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(M     \d\d:\d\d:\d\d:\d\d\d \| Karvel Server: )"
                       R"(Unable to lookup TargetEventBroker Proxy; Check )"
                       R"(your trace_client_config\.txt file\.\n)")))
      << text;
  EXPECT_EQ(echoed, text);
}

// The library defines exactly the five entry points in its dynamic symbol
// table: no internal class or function, and no template instance, leaks.
TEST(BoundaryExportList, ExactlyTheFiveEntryPoints) {
  const std::string command =
      std::string("nm -D --defined-only ") + KARVEL_LIBRARY_PATH;
  std::FILE *pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, char> defined; // name -> nm type letter
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[4000];
    if (std::sscanf(line, "%*s %c %3999s", &type, name) == 2)
      defined[name] = type;
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;

  // Markers the GNU linker adds to a shared object without a version
  // script; nothing else is acceptable besides the entry points.
  const std::map<std::string, std::string> linkerMarkers = {
      {"__bss_start", "ABDR"},
      {"_edata", "ABDR"},
      {"_end", "ABDR"},
      {"_init", "T"},
      {"_fini", "T"}};
  const std::map<std::string, char> entryPoints = {
      {"NewTargetAdapter", 'T'},
      {"FreeTargetAdapter", 'T'},
      {"SrvAddTargetAdapter", 'T'},
      {"SrvRemoveTargetAdapter", 'T'},
      {"SrvGetRemoteEventHandler", 'T'}};
  for (const auto &entry : entryPoints) {
    auto found = defined.find(entry.first);
    ASSERT_NE(found, defined.end()) << entry.first << " is not defined";
    EXPECT_EQ(found->second, entry.second) << entry.first;
  }
  for (const auto &symbol : defined) {
    if (entryPoints.count(symbol.first))
      continue;
    auto marker = linkerMarkers.find(symbol.first);
    EXPECT_TRUE(marker != linkerMarkers.end() &&
                marker->second.find(symbol.second) != std::string::npos)
        << "exported: " << symbol.second << " " << symbol.first;
  }
}

} // namespace

namespace {

struct SpecialConfig {
  const char *name;
  /// Makes the configuration file as something that is not a plain file.
  std::function<bool(const std::string &path)> make;
  bool client;
};

std::ostream &operator<<(std::ostream &out, const SpecialConfig &row) {
  return out << row.name;
}

class BoundarySpecialConfig : public ::testing::TestWithParam<SpecialConfig> {
protected:
  void SetUp() override { dir.Enter(); }
  ScratchDir dir;
};

// A FIFO that nobody writes would block the load for ever; a directory is
// no file either. The export fails as for an unreadable file.
TEST_P(BoundarySpecialConfig, TheExportFailsWithoutWaiting) {
  ASSERT_TRUE(GetParam().make(dir.File("trace_client_config.txt")));
  int result = 0;
  if (GetParam().client) {
    Wexen::TargetAdapter *adapter = nullptr;
    ASSERT_TRUE(KarvelTest::BackgroundCall([&] {
                  result = NewTargetAdapter("CPU_A", &adapter);
                }).Returned());
    EXPECT_EQ(nullptr, adapter);
  } else {
    HostAdapter host;
    ASSERT_TRUE(KarvelTest::BackgroundCall([&] {
                  result = SrvAddTargetAdapter(1, &host);
                }).Returned());
  }
  EXPECT_EQ(-1, result);
}

bool MakeFifo(const std::string &path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}
bool MakeDirectory(const std::string &path) {
  return ::mkdir(path.c_str(), 0700) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    BoundaryFiles, BoundarySpecialConfig,
    ::testing::Values(SpecialConfig{"FifoServer", MakeFifo, false},
                      SpecialConfig{"FifoClient", MakeFifo, true},
                      SpecialConfig{"DirectoryServer", MakeDirectory, false}),
    [](const ::testing::TestParamInfo<SpecialConfig> &info) {
      return std::string(info.param.name);
    });

} // namespace

namespace {

// Two threads inside exports at once: the library writes one error line
// that names both, however often it happens; an export a host call makes
// from inside another on the same thread is nested, and writes none.
TEST_F(BoundaryExports, OverlappingExportsWriteOneErrorLine) {
  ::setenv("ORVO_TRACE_LOGGING", "1", 1);
  KarvelTest::WriteFile("trace_client_config.txt",
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  HostAdapter nested(KarvelTest::HostAnswers::Idle());
  HostAdapter overlapped(KarvelTest::Labelled("CPU_O"));
  HostAdapter other(KarvelTest::HostAnswers::Idle());
  // Nested: SrvRemoveTargetAdapter from inside this thread's own export.
  HostAdapter host(KarvelTest::Labelled("CPU_N"));
  host.SetHook([&](const std::string &operation, bool enter) {
    if (enter && operation == "GetCpuInfo")
      SrvRemoveTargetAdapter(&nested);
  });
  ASSERT_EQ(0, SrvAddTargetAdapter(1, &host));
  EXPECT_EQ(std::string::npos, AllLogs(dir).find("ran while another thread"))
      << "a nested export is no overlap";

  // Overlapping: another thread's exports while this one is inside the host.
  overlapped.SetHook([&](const std::string &operation, bool enter) {
    if (!enter || operation != "GetCpuInfo")
      return;
    std::thread([&] {
      SrvRemoveTargetAdapter(&other);
      SrvRemoveTargetAdapter(&other);
    }).join();
  });
  ASSERT_EQ(0, SrvAddTargetAdapter(2, &overlapped));
  const std::vector<std::string> lines = KarvelTest::TraceLogText(dir.Path());
  std::size_t found = 0;
  for (const std::string &line : lines)
    if (line.find("ran while another thread") != std::string::npos) {
      ++found;
      EXPECT_NE(std::string::npos, line.find("    E ")) << line;
      EXPECT_NE(std::string::npos,
                line.find("Karvel Server: SrvRemoveTargetAdapter ran while "
                          "another thread was inside SrvAddTargetAdapter"))
          << line;
    }
  EXPECT_EQ(1u, found);
  SrvRemoveTargetAdapter(&host);
  SrvRemoveTargetAdapter(&overlapped);
}

} // namespace
