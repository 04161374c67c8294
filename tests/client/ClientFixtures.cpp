// SPDX-License-Identifier: MIT
#include "ClientFixtures.h"

#include <csignal>
#include <cstdlib>

namespace KarvelClientTest {

// Count compares whole messages, so both texts must match the library's wording to the letter.
const char *const LookupFailureLine =
    "Karvel: Unable to lookup TargetAdapterICE Proxy; Check your "
    "trace_client_config.txt file.";
const char *const ConnectedLine = "Karvel: connected to target adapter server.";

// The space after the type name belongs to the message; without it Count would find nothing.
std::string IceExceptionLine(const std::string &typeName) {
  return "Karvel: Unable to connect target adapter server - ICE exception " +
         typeName + " ";
}

// Replaces a level inherited from the environment.
void SetTraceLevel(int value) {
  ::setenv("ORVO_TRACE_LOGGING", std::to_string(value).c_str(), 1);
}

ClientDir::ClientDir() { dir.Enter(); }

ClientDir::ClientDir(const std::string &config) {
  WriteConfig(config);
  dir.Enter();
}

// Goes through the scratch directory's own path, so it works before the directory is entered as
// well as after.
void ClientDir::WriteConfig(const std::string &config) const {
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"), config);
}

// Read from disk at each call, so lines written since the last count are included.
std::vector<LogLine> ClientDir::Log() const {
  return KarvelTest::ReadTraceLog(dir.Path());
}

int ClientDir::Count(const std::string &message,
                     const std::string &marks) const {
  int count = 0;
  for (const LogLine &line : Log())
    if (line.message == message && line.marks == marks)
      ++count;
  return count;
}

int ClientDir::CountPrefix(const std::string &prefix) const {
  int count = 0;
  for (const LogLine &line : Log())
    if (line.message.rfind(prefix, 0) == 0)
      ++count;
  return count;
}

Sim::Sim(const std::vector<std::string> &cpuDescriptions,
         const std::string &extraConfig)
    : port(KarvelTest::PickFreePort()) {
  // The file must exist before the process starts, since the simulator takes its port from it.
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port) + extraConfig);
  std::vector<std::string> arguments{"--no-events"};
  for (const std::string &argument :
       KarvelTest::SimCpuArguments(cpuDescriptions))
    arguments.push_back(argument);
  // The simulator's own log stays quiet, whatever the test process uses.
  process = std::make_unique<KarvelTest::SimProcess>(
      dir.Path(), arguments, std::vector<std::string>{"ORVO_TRACE_LOGGING=0"});
}

// Members go in reverse order, so the process is destroyed before its directory.
Sim::~Sim() = default;

bool Sim::Ready() { return process->Ready(); }

std::string Sim::ClientConfig() const {
  return KarvelTest::ConfigBuilder().FactoryProxy(port).Text();
}

// Waiting for the end matters: when this returns, no later call can still reach the server.
void Sim::Kill() {
  process->Signal(SIGKILL);
  process->Wait();
}

} // namespace KarvelClientTest
