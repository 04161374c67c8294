#include "FaultSupport.h"

#include "RecordingBroker.h"
#include "TestSupport.h"

#include <Ice/Ice.h>
#include <Karvel/TargetRules.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace KarvelFault {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::RegisterReadCallback;

long Field(const std::string &line, const std::string &key) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    if (word != key)
      continue;
    long value = -1;
    words >> value;
    return value;
  }
  return -1;
}

// Counts one call into the host, and flags it when the host was withdrawn.
class RecordingHost::Scope {
public:
  explicit Scope(RecordingHost &host) : host(host) {
    ++host.inFlight;
    ++host.calls;
    if (host.withdrawn.load())
      ++host.lateCalls;
  }
  ~Scope() { --host.inFlight; }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;

private:
  RecordingHost &host;
};

RecordingHost::RecordingHost(Description description)
    : description(std::move(description)) {}

std::uint32_t RecordingHost::Words(int length) {
  return Karvel::TransferSize(description.processorType, length) / 4;
}

void RecordingHost::LoadOutFile(const char *) { Scope scope(*this); }

void RecordingHost::GetCpuInfo(CpuInfo **out) {
  Scope scope(*this);
  *out = this;
}

int RecordingHost::GetType() {
  Scope scope(*this);
  return description.type;
}

int RecordingHost::GetSiliconRevision() {
  Scope scope(*this);
  return description.siliconRevision;
}

void RecordingHost::PassHold() {
  std::unique_lock<std::mutex> lock(holdMutex);
  if (!hold)
    return;
  ++held;
  holdChanged.notify_all();
  holdChanged.wait(lock, [this] { return !hold; });
}

void RecordingHost::Hold() {
  std::lock_guard<std::mutex> guard(holdMutex);
  hold = true;
}

void RecordingHost::Release() {
  std::lock_guard<std::mutex> guard(holdMutex);
  hold = false;
  holdChanged.notify_all();
}

bool RecordingHost::WaitUntilHeld(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(holdMutex);
  return holdChanged.wait_for(lock, limit, [this] { return held > 0; });
}

int RecordingHost::MemoryWrite(int *buffer, int address, int length,
                               unsigned short page) {
  Scope scope(*this);
  ++memoryCalls;
  PassHold();
  const std::uint32_t words = Words(length);
  std::lock_guard<std::mutex> guard(memoryMutex);
  for (std::uint32_t i = 0; i < words; ++i)
    memory[{page, address, i}] = buffer[i];
  return 0;
}

int RecordingHost::MemoryRead(int *buffer, int address, int length,
                              unsigned short page) {
  Scope scope(*this);
  ++memoryCalls;
  PassHold();
  const std::uint32_t words = Words(length);
  std::lock_guard<std::mutex> guard(memoryMutex);
  for (std::uint32_t i = 0; i < words; ++i) {
    auto found = memory.find({page, address, i});
    buffer[i] = found == memory.end() ? 0 : found->second;
  }
  return 0;
}

int RecordingHost::RegisterWrite(int registerId, int value) {
  Scope scope(*this);
  std::lock_guard<std::mutex> guard(memoryMutex);
  registers[registerId] = value;
  return 0;
}

int RecordingHost::RegisterRead(int registerId, int *value) {
  Scope scope(*this);
  std::lock_guard<std::mutex> guard(memoryMutex);
  *value = registers[registerId];
  return 0;
}

int RecordingHost::GetRegisterId(const char *registerName, int *registerId) {
  Scope scope(*this);
  *registerId = static_cast<int>(std::strlen(registerName)) + 100;
  return 0;
}

int RecordingHost::ModifyMemoryMap(int, int) {
  Scope scope(*this);
  return 0;
}

int RecordingHost::RequestRegisterRead(int registerId, int context,
                                       RegisterReadCallback callback) {
  int value = 0;
  const int status = RegisterRead(registerId, &value);
  if (callback)
    callback(value, context, status);
  return status;
}

bool RecordingHost::IsSimulator() {
  Scope scope(*this);
  return description.simulator;
}

int RecordingHost::TargetPause() {
  Scope scope(*this);
  return 0;
}

int RecordingHost::TargetResume() {
  Scope scope(*this);
  return 0;
}

int RecordingHost::GetProcessorID() {
  Scope scope(*this);
  return description.processorId;
}

int RecordingHost::GetProcessorType() {
  Scope scope(*this);
  return description.processorType;
}

int RecordingHost::GetLabel(char *buffer, std::uint32_t size) {
  Scope scope(*this);
  if (size < description.label.size() + 1)
    return -1;
  std::memcpy(buffer, description.label.c_str(), description.label.size() + 1);
  return 0;
}

void RecordingHost::MarkWithdrawn() {
  withdrawn.store(true);
  inFlightAtWithdrawal.store(inFlight.load());
}

std::string RecordingHost::Report() const {
  return "calls " + std::to_string(calls.load()) + " memory " +
         std::to_string(memoryCalls.load()) + " late " +
         std::to_string(lateCalls.load()) + " inflight " +
         std::to_string(inFlightAtWithdrawal.load());
}

int RunBroker(ChildLink &link, int port, bool echo) {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // Replies to the synchronous events must not wait behind one another.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
  Ice::CommunicatorHolder holder(init);
  auto adapter = holder->createObjectAdapterWithEndpoints(
      "TargetEventBroker", KarvelTest::LoopbackEndpoint(port));
  KarvelTest::RecordingBroker::Sink sink;
  if (echo)
    sink = [&link](const std::string &line) { link.Send("event " + line); };
  adapter->add(std::make_shared<KarvelTest::RecordingBroker>(false, sink),
               Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();
  link.Send("ready");
  std::string line;
  while (link.Receive(line)) {
  }
  return 0;
}

std::size_t CountContaining(const std::vector<std::string> &lines,
                            const std::string &text) {
  std::size_t count = 0;
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos)
      ++count;
  return count;
}

std::string FaultConfig(int factoryPort, int brokerPort) {
  return KarvelTest::LoopbackConfig(factoryPort, brokerPort) +
         KarvelTest::ConfigBuilder()
             .Set("Ice.ThreadPool.Server.Size", "8")
             .Text();
}

} // namespace KarvelFault
