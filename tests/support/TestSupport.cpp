// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include "Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KarvelTest {

ScratchDir::ScratchDir() {
  char name[] = "/tmp/karvel-test-XXXXXX";
  if (!::mkdtemp(name))
    throw std::runtime_error("mkdtemp failed");
  path = name;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void ScratchDir::Enter() const {
  if (::chdir(path.c_str()) != 0)
    throw std::runtime_error("chdir failed");
}

namespace {

// A socket bound to 127.0.0.1:`port`, or -1 when the port is taken. Without
// SO_REUSEADDR, so that while it is open no server can bind the port.
int BindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address),
             sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Claims `port` for this process among every test process on the machine:
// a lock on a file named after it, which the kernel lets go when the process
// ends. Without it two tests running alongside could pick the same free port,
// and the second server to bind it would fail, or a client of one test would
// reach the other test's server.
bool ClaimAmongTests(int port) {
  const char *const directory = "/tmp/karvel-test-ports";
  ::mkdir(directory, 0777);
  const std::string path =
      std::string(directory) + "/" + std::to_string(port) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Held until the process ends: the claim lasts as long as the test.
  return true;
}

// Below the kernel's ephemeral range (32768 and up), so that outgoing
// connections cannot take the port between the pick and the server's bind;
// random, so that parallel tests rarely try the same one; claimed among test
// processes; and never a port this process picked before.
int PickUnusedPort(int &heldFd) {
  static std::mutex mutex;
  static std::set<int> picked;
  static std::mt19937 random(std::random_device{}() ^
                             static_cast<unsigned>(::getpid()));
  std::lock_guard<std::mutex> guard(mutex);
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = range(random);
    if (picked.count(port))
      continue;
    picked.insert(port);
    if (!ClaimAmongTests(port))
      continue;
    heldFd = BindLoopback(port);
    if (heldFd < 0)
      continue;
    return port;
  }
  throw std::runtime_error("no free port");
}

} // namespace

int PickFreePort() {
  int fd = -1;
  const int port = PickUnusedPort(fd);
  ::close(fd);
  return port;
}

ClosedPort::ClosedPort() { port = PickUnusedPort(fd); }

ClosedPort::~ClosedPort() { ::close(fd); }

bool IsListening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr *>(&address),
                sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string LoopbackEndpoint(int port) {
  return "tcp -h 127.0.0.1 -p " + std::to_string(port);
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

bool FileExists(const std::string &path) {
  return std::filesystem::exists(path);
}

std::vector<std::string> TraceLogFiles(const std::string &directory) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(
           std::filesystem::path(directory) / "Logs", error))
    if (entry.is_regular_file())
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TraceLogText(const std::string &directory) {
  std::vector<std::string> lines;
  for (const std::string &file : TraceLogFiles(directory))
    for (std::string &line : ReadLines(file))
      lines.push_back(std::move(line));
  return lines;
}

bool SplitTraceLine(const std::string &text, TraceLine &line) {
  // Marks, a blank, the time stamp ending in " | ", then the message.
  const std::size_t stampEnd = text.find(" | ");
  if (text.size() < 6 || stampEnd == std::string::npos)
    return false;
  line = {text.substr(0, 5), text.substr(stampEnd + 3)};
  return true;
}

std::vector<TraceLine> ReadTraceLog(const std::string &directory) {
  std::vector<TraceLine> lines;
  TraceLine line;
  for (const std::string &text : TraceLogText(directory))
    if (SplitTraceLine(text, line))
      lines.push_back(line);
  return lines;
}

ConfigBuilder &ConfigBuilder::Set(const std::string &key,
                                  const std::string &value) {
  text += key + "=" + value + "\n";
  return *this;
}

ConfigBuilder &ConfigBuilder::Factory(int port) {
  Set("TargetAdapterFactory.Endpoints", LoopbackEndpoint(port));
  return FactoryProxy(port);
}

ConfigBuilder &ConfigBuilder::FactoryProxy(int port) {
  return Set("TargetAdapterFactory.Proxy",
             "TargetAdapterFactory:" + LoopbackEndpoint(port));
}

ConfigBuilder &ConfigBuilder::Broker(int port) {
  BrokerProxy(port);
  return Set("TargetEventBroker.Endpoints", LoopbackEndpoint(port));
}

ConfigBuilder &ConfigBuilder::BrokerProxy(int port) {
  return Set("TargetEventBroker.Proxy",
             "TargetEventBroker:" + LoopbackEndpoint(port));
}

ConfigBuilder &ConfigBuilder::ServerThreads(int count) {
  Set("Ice.ThreadPool.Server.Size", std::to_string(count));
  return Set("Ice.ThreadPool.Server.SizeMax", std::to_string(count));
}

std::string LoopbackConfig(int factoryPort, int brokerPort) {
  ConfigBuilder config;
  config.Factory(factoryPort);
  if (brokerPort > 0)
    config.Broker(brokerPort);
  return config.Text();
}

bool LineReader::ReadLine(std::string &line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t newline = pending.find('\n', scanned);
    if (newline != std::string::npos) {
      line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      scanned = 0;
      return true;
    }
    scanned = pending.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (atEnd || left.count() <= 0 || fd < 0)
      return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
      return false;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      atEnd = true;
      return false;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

bool LineReader::TakeUnterminated(std::string &line) {
  if (!atEnd || pending.empty())
    return false;
  line = std::move(pending);
  pending.clear();
  scanned = 0;
  return true;
}

void WriteLine(int fd, const std::string &line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return; // The other side has gone; its missing answer shows it.
    done += static_cast<std::size_t>(put);
  }
}

int ThreadCount() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int count = 0;
  for ([[maybe_unused]] const auto &entry :
       std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

bool ThreadsSettleAtMost(int limit) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > limit) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

std::string
SampleConfig(const std::string &relativePath,
             const std::vector<std::pair<std::string, std::string>> &edits) {
  const std::string path =
      std::string(KARVEL_SOURCE_DIR) + "/config/" + relativePath;
  if (!KarvelTest::FileExists(path))
    throw std::runtime_error("no sample " + path);
  std::string text = KarvelTest::ReadFile(path);
  for (const auto &edit : edits) {
    // A sample that lost its placeholder would send the test elsewhere.
    if (text.find(edit.first) == std::string::npos)
      throw std::runtime_error(path + " holds no " + edit.first);
    for (std::size_t at = text.find(edit.first); at != std::string::npos;
         at = text.find(edit.first, at + edit.second.size()))
      text.replace(at, edit.first.size(), edit.second);
  }
  return text;
}

std::string ToolPath(const std::string &name) {
  return std::string(KARVEL_TOOLS_DIR) + "/" + name;
}

} // namespace KarvelTest
