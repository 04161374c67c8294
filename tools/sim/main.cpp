// karvel-sim: a debugger stand-in that publishes simulated CPUs through
// libKarvel's exports, exactly as a third-party host would, and serves them
// until it is told to stop.
#include "SimOptions.h"
#include "SimulatedCpu.h"

#include "ExitCodes.h"
#include "RawUnits.h"
#include "ToolApp.h"
#include "ToolConfig.h"

#include <Karvel/Karvel.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using KarvelSim::SimulatedCpu;
using Orvo::Mek::Wexen::TargetAdapterEvent;
namespace Tool = KarvelTool;

namespace {

// Preloading goes in calls of this many words, as a client's writes would.
constexpr std::size_t PreloadWords = 256 * 1024;
constexpr const char *EndpointsKey = "TargetAdapterFactory.Endpoints";

// Tests read these lines through a pipe, so each one leaves at once; Ice
// threads report file loads, hence the lock.
void Say(const std::string &line) {
  static std::mutex outputMutex;
  std::lock_guard<std::mutex> guard(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void WaitForStopSignal(const sigset_t &signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
}

// The library answers a failed publication with -1 only; the file and the
// endpoints tell why.
int PublishFailure(bool first, std::string &reason) {
  if (!std::ifstream(Tool::ConfigFileName).good()) {
    reason = Tool::NoConfigMessage();
    return Tool::ExitConfiguration;
  }
  Ice::PropertiesPtr properties =
      Tool::ReadConfig(Tool::ConfigFileName, reason);
  if (!properties)
    return Tool::ExitConfiguration;
  const std::string endpoints = properties->getProperty(EndpointsKey);
  if (endpoints.empty()) {
    reason = std::string("no ") + EndpointsKey + " in " + Tool::ConfigFileName;
    return Tool::ExitConfiguration;
  }
  // The service listens from the first publication on: only then can the
  // endpoints be the cause.
  std::string why;
  if (first && !Tool::CanListen(properties, EndpointsKey, why)) {
    reason = "cannot listen on " + endpoints + ": " + why +
             " (is another debugger there? change " + EndpointsKey + ")";
    return Tool::ExitUnreachable;
  }
  reason = "the library refused it (its log in Logs/ says why)";
  return Tool::ExitRefused;
}

int Publish(SimulatedCpu &cpu, bool first) {
  const KarvelSim::CpuDescription &description = cpu.Description();
  if (SrvAddTargetAdapter(description.cpuId, &cpu) == -1) {
    std::string reason;
    const int code = PublishFailure(first, reason);
    Say("karvel-sim: failed to publish " + description.label + ": " + reason);
    return code;
  }
  Say("karvel-sim: published " + description.label + " cpu id " +
      std::to_string(description.cpuId));
  return Tool::ExitSuccess;
}

void ConnectEvents(SimulatedCpu &cpu) {
  TargetAdapterEvent *receiver = nullptr;
  SrvGetRemoteEventHandler(&cpu, &receiver);
  if (!receiver) {
    Say("karvel-sim: no event broker for " + cpu.Description().label);
    return;
  }
  cpu.SetEventReceiver(receiver);
  cpu.RaiseStateChange(Karvel::PreConnect);
  cpu.RaiseStateChange(Karvel::Connect);
  Say("karvel-sim: events for " + cpu.Description().label);
}

// Events still go out before the withdrawal; the receiver is ours to delete
// only once the library has let go of it.
int Withdraw(SimulatedCpu &cpu) {
  TargetAdapterEvent *receiver = cpu.EventReceiver();
  if (receiver) {
    cpu.RaiseStateChange(Karvel::PreDisconnect);
    cpu.RaiseStateChange(Karvel::Disconnect);
  }
  const int result = SrvRemoveTargetAdapter(&cpu);
  if (result != -1) {
    cpu.SetEventReceiver(nullptr);
    delete receiver;
  }
  return result;
}

// Writes the image's units through the CPU's own MemoryWrite, as a client
// would, page 0 from the image's address.
int Preload(SimulatedCpu &cpu, const KarvelSim::Image &image,
            const std::string &bytes) {
  const KarvelSim::CpuDescription &description = cpu.Description();
  const std::uint32_t unitSize = Karvel::UnitSize(description.targetType);
  const std::string where = image.file + " into " + description.label;
  if (bytes.empty() || bytes.size() % unitSize != 0) {
    Say("karvel-sim: cannot preload " + where + ": " +
        std::to_string(bytes.size()) + " bytes, not a whole number of " +
        std::to_string(unitSize) + "-byte units");
    return Tool::ExitFileError;
  }
  const std::size_t chunkBytes = PreloadWords * 4;
  std::vector<int> words;
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunkBytes) {
    const std::size_t size = std::min(chunkBytes, bytes.size() - offset);
    words.assign((size + 3) / 4, 0);
    Tool::UnitBytesToWords(bytes.data() + offset, size, words);
    const std::uint32_t address = static_cast<std::uint32_t>(image.address) +
                                  static_cast<std::uint32_t>(offset / unitSize);
    if (cpu.MemoryWrite(words.data(), static_cast<int>(address),
                        static_cast<int>(size / unitSize), 0) != 0) {
      Say("karvel-sim: cannot preload " + where +
          ": the simulator refused the write (karvel-sim --help says what "
          "a CPU holds)");
      return Tool::ExitRefused;
    }
  }
  Say("karvel-sim: preloaded " + std::to_string(bytes.size()) + " bytes of " +
      where);
  return Tool::ExitSuccess;
}

int PreloadAll(std::vector<std::unique_ptr<SimulatedCpu>> &cpus,
               const std::vector<KarvelSim::Image> &images) {
  for (const KarvelSim::Image &image : images) {
    std::ifstream file(image.file, std::ios::binary);
    std::string bytes;
    if (file)
      bytes.assign(std::istreambuf_iterator<char>(file),
                   std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
      Say("karvel-sim: cannot read " + image.file + ": " +
          std::strerror(errno));
      return Tool::ExitFileError;
    }
    for (const auto &cpu : cpus)
      if (const int code = Preload(*cpu, image, bytes))
        return code;
  }
  return Tool::ExitSuccess;
}

int Serve(std::vector<std::unique_ptr<SimulatedCpu>> &cpus, bool events,
          const sigset_t &stopSignals) {
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    const int code = Publish(*cpus[i], i == 0);
    if (code == Tool::ExitSuccess)
      continue;
    // Leave nothing half-published behind.
    for (std::size_t j = 0; j < i; ++j)
      Withdraw(*cpus[j]);
    return code;
  }
  if (events)
    for (const auto &cpu : cpus)
      ConnectEvents(*cpu);
  Say("karvel-sim: ready");

  WaitForStopSignal(stopSignals);

  for (const auto &cpu : cpus) {
    const std::string &label = cpu->Description().label;
    if (Withdraw(*cpu) == -1)
      Say("karvel-sim: withdraw failed " + label);
    else
      Say("karvel-sim: withdrew " + label);
  }
  Say("karvel-sim: stopped");
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  KarvelSim::Options options;
  std::string error;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!KarvelSim::ParseCommandLine(arguments,
                                   KarvelSim::SimulatedCpu::MemoryCapacityBytes,
                                   options, error)) {
    return Tool::UsageError("karvel-sim", error);
  }
  if (options.help) {
    std::fputs(options.printText.c_str(), stdout);
    return Tool::ExitSuccess;
  }

  // Blocked before the library starts any Ice thread, so every thread
  // inherits the mask and only sigwait sees the stop signals.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<SimulatedCpu>> cpus;
  for (const KarvelSim::CpuDescription &description : options.cpus)
    cpus.push_back(std::make_unique<SimulatedCpu>(description, Say));
  if (const int code = PreloadAll(cpus, options.images))
    return code;
  return Serve(cpus, options.events, stopSignals);
}
