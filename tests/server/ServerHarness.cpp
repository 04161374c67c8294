// SPDX-License-Identifier: MIT
#include "ServerHarness.h"

#include "boundary/ProcessState.h"

#include <Karvel/Karvel.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace KarvelTest {

ServerFixture::ServerFixture(Options options)
    : port(KarvelTest::PickFreePort()) {
  if (options.writeConfig)
    WriteConfig(options.extraConfig);
  dir.Enter();
  if (options.traceLogging.empty())
    ::unsetenv("ORVO_TRACE_LOGGING");
  else
    ::setenv("ORVO_TRACE_LOGGING", options.traceLogging.c_str(), 1);
  ::unsetenv("ORVO_TRACE_DEBUGCLIENT_PID");

  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // The remote peers of the library speak encoding 1.0.
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  client = Ice::initialize(init);
}

ServerFixture::~ServerFixture() {
  try {
    client->destroy();
  } catch (...) {
  }
}

void ServerFixture::WriteConfig(const std::string &extra) {
  extraConfig = extra;
  ownConfig = true;
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port) + extraConfig);
}

int ServerFixture::Add(int cpuId, Orvo::Mek::Wexen::TargetAdapter *adapter) {
  for (int attempt = 1;; ++attempt) {
    const bool starting = !Karvel::ProcessRuntime::Peek()->server.service;
    const int result = SrvAddTargetAdapter(cpuId, adapter);
    if (result == 0 || !starting || !ownConfig || attempt == 5 ||
        Karvel::ProcessRuntime::Peek()->server.service)
      return result;
    port = KarvelTest::PickFreePort();
    WriteConfig(extraConfig);
  }
}

std::shared_ptr<FactoryPrx> ServerFixture::Factory() {
  return Ice::checkedCast<FactoryPrx>(client->stringToProxy(
      "TargetAdapterFactory:" + KarvelTest::LoopbackEndpoint(port)));
}

std::shared_ptr<ChannelPrx> ServerFixture::Find(const std::string &label) {
  return Factory()->GetTargetAdapter(label);
}

std::vector<std::string> ServerFixture::LogLines() const {
  return KarvelTest::TraceLogText(dir.Path());
}

std::string LogMessage(const std::string &line) {
  const std::size_t bar = line.find(" | ");
  return bar == std::string::npos ? line : line.substr(bar + 3);
}

std::string LogMarks(const std::string &line) { return line.substr(0, 5); }

std::vector<std::string> ServerMessages(const std::vector<std::string> &lines,
                                        const std::string &after) {
  std::vector<std::string> messages;
  bool started = after.empty();
  for (const std::string &line : lines) {
    const std::string message = LogMessage(line);
    if (!started) {
      started = line.find(after) != std::string::npos;
      continue;
    }
    if (message.rfind("Karvel Server: ", 0) == 0)
      messages.push_back(message);
  }
  return messages;
}

void Event::Set() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    set = true;
  }
  changed.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(mutex);
  return set;
}

bool Event::Wait(std::chrono::seconds limit) const {
  std::unique_lock<std::mutex> guard(mutex);
  return changed.wait_for(guard, limit, [this] { return set; });
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

namespace {

// The scheduler state letter of one thread of this process.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  // "tid (name) S ...": the name may hold spaces, the state follows its ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return '?';
  return text[close + 2];
}

} // namespace

bool WaitUntilBlockedOr(pid_t tid, const std::function<bool()> &done,
                        std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    const char state = ThreadState(tid);
    if (state == 'S' || state == 'D')
      return true;
    std::this_thread::yield();
  }
  return false;
}

std::string PointerText(const void *pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR,
                reinterpret_cast<std::uintptr_t>(pointer));
  return text;
}

} // namespace KarvelTest
