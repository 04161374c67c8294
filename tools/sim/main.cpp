// SPDX-License-Identifier: MIT
// karvel-sim: a debugger stand-in that publishes simulated CPUs through
// libKarvel's exports, exactly as a third-party host would, and serves them
// until it is told to stop.
#include "sim/SimOptions.h"
#include "sim/SimulatedCpu.h"

#include "common/ExitCodes.h"
#include "common/GridCheck.h"
#include "common/RawUnits.h"
#include "common/StopSignal.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <Karvel/Karvel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using KarvelSim::SimulatedCpu;
using Orvo::Mek::Wexen::TargetAdapterEvent;
namespace Tool = KarvelTool;

namespace {

// Preloading goes in calls of this many words, as a client's writes would.
constexpr std::size_t PreloadWords = 256 * 1024;

// A CPU whose withdrawal has not finished by then is left published: a
// host call into it has not returned, and the simulator stops anyway.
constexpr std::chrono::seconds WithdrawBound(5);
// How often CPUs without an event receiver ask for one again.
constexpr std::chrono::seconds BrokerRetry(2);

// Its lines are what the simulated debugger did; readers of its output
// (tests, scripts) wait for them, so they go to standard output.
void Say(const std::string &line) { Tool::Tell(line); }

// The library answers a failed publication with -1 only; the file and the
// endpoints tell why.
int PublishFailure(bool first, std::string &reason) {
  Ice::PropertiesPtr properties = Tool::ReadToolConfig(reason);
  if (!properties)
    return Tool::ExitConfiguration;
  const std::string endpoints = properties->getProperty(Karvel::Names::FactoryEndpointsKey);
  if (endpoints.empty()) {
    reason = std::string("no ") + Karvel::Names::FactoryEndpointsKey + " in " + Tool::ConfigName();
    return Tool::ExitConfiguration;
  }
  // The service listens from the first publication on: only then can the
  // endpoints be the cause.
  std::string why;
  if (first && !Tool::CanListen(properties, Karvel::Names::FactoryEndpointsKey, why)) {
    reason = "cannot listen on " + endpoints + ": " + why +
             " (is another debugger there? change " + Karvel::Names::FactoryEndpointsKey + ")";
    return Tool::ExitUnreachable;
  }
  // Under IceGrid the factory registers at its first activation.
  reason = Tool::LocatorTrouble(properties);
  if (!reason.empty())
    return Tool::ExitUnreachable;
  reason = "the library refused it (its log in Logs/ says why)";
  return Tool::ExitRefused;
}

int Publish(SimulatedCpu &cpu, bool first) {
  const KarvelSim::CpuDescription &description = cpu.Description();
  int published = -1;
  {
    const Tool::LibraryDirectory scope;
    published = SrvAddTargetAdapter(description.cpuId, &cpu);
  }
  if (published == -1) {
    std::string reason;
    const int code = PublishFailure(first, reason);
    Say("karvel-sim: failed to publish " + description.label + ": " + reason);
    return code;
  }
  Say("karvel-sim: published " + description.label + " cpu id " +
      std::to_string(description.cpuId));
  return Tool::ExitSuccess;
}

bool ConnectEvents(SimulatedCpu &cpu) {
  TargetAdapterEvent *receiver = nullptr;
  {
    const Tool::LibraryDirectory scope;
    SrvGetRemoteEventHandler(&cpu, &receiver);
  }
  if (!receiver)
    return false;
  cpu.SetEventReceiver(receiver);
  cpu.RaiseStateChange(Karvel::PreConnect);
  cpu.RaiseStateChange(Karvel::Connect);
  Say("karvel-sim: events for " + cpu.Description().label);
  return true;
}

// Where the broker is looked for, to name it; empty when the configuration
// names none.
std::string BrokerEndpoint() {
  std::string ignored;
  const Ice::PropertiesPtr properties = Tool::ReadToolConfig(ignored);
  const std::string proxy =
      properties ? properties->getProperty(Karvel::Names::BrokerProxyKey) : "";
  const std::size_t colon = proxy.find(':');
  return colon == std::string::npos ? proxy : proxy.substr(colon + 1);
}

// Whether the broker the configuration names answers, asked once within
// the tools' connect bound: the library's lookup sets no timeout, so at a
// port that does not speak Ice it would wait twice the connect timeout for
// each CPU, or for ever without one. Empty when it answers, or when no
// broker is named (the library then finds none by itself); else why not.
std::string BrokerSilence() {
  std::string reason;
  const Ice::PropertiesPtr properties = Tool::ReadToolConfig(reason);
  if (!properties || properties->getProperty(Karvel::Names::BrokerProxyKey).empty())
    return std::string();
  reason.clear();
  Tool::Probe(properties, Karvel::Names::BrokerProxyKey, reason);
  return reason;
}

// Asks for every CPU's event receiver; a broker that is not there yet is
// asked again until it answers or the simulator stops.
class EventConnector {
public:
  EventConnector(std::vector<std::unique_ptr<SimulatedCpu>> &cpus,
                 Tool::StopSignal &stop) {
    std::vector<SimulatedCpu *> waiting;
    const std::string silence = BrokerSilence();
    for (const auto &cpu : cpus)
      if (!silence.empty() || !ConnectEvents(*cpu))
        waiting.push_back(cpu.get());
    if (waiting.empty())
      return;
    const std::string where = BrokerEndpoint();
    const std::string again =
        "asking again every " + std::to_string(BrokerRetry.count()) + " s";
    for (SimulatedCpu *cpu : waiting)
      Say("karvel-sim: no event broker for " + cpu->Description().label +
          (where.empty() ? " (no " + std::string(Karvel::Names::BrokerProxyKey) + " in " +
                               Tool::ConfigName() + ")"
           : silence.empty() || silence == "nothing is listening"
               ? " at " + where + " (start karvel-events there; " + again + ")"
               : " at " + where + ": " + silence + " (" + again + ")"));
    if (where.empty())
      return;
    retry = std::thread([waiting, &stop]() mutable {
      while (!waiting.empty() && !stop.WaitFor(BrokerRetry)) {
        if (!BrokerSilence().empty())
          continue;
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [](SimulatedCpu *cpu) {
                                       return ConnectEvents(*cpu);
                                     }),
                      waiting.end());
      }
    });
  }

  /// Returns once no CPU is asking any more; call after the stop signal.
  ~EventConnector() {
    if (retry.joinable())
      retry.join();
  }

private:
  std::thread retry;
};

// Events still go out before the withdrawal.
void RaiseDisconnect(SimulatedCpu &cpu) {
  if (!cpu.EventReceiver())
    return;
  cpu.RaiseStateChange(Karvel::PreDisconnect);
  cpu.RaiseStateChange(Karvel::Disconnect);
}

// The receiver is ours to delete only once the library has let go of it.
int Remove(SimulatedCpu &cpu) {
  TargetAdapterEvent *receiver = cpu.EventReceiver();
  int result = -1;
  {
    const Tool::LibraryDirectory scope;
    result = SrvRemoveTargetAdapter(&cpu);
  }
  if (result != -1) {
    cpu.SetEventReceiver(nullptr);
    delete receiver;
  }
  return result;
}

int Withdraw(SimulatedCpu &cpu) {
  RaiseDisconnect(cpu);
  return Remove(cpu);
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

// Withdraws every CPU: their disconnect events, then the withdrawals, in
// order on a thread of their own (the library takes withdrawals one at a
// time), each told as it ends. Returns the labels of those still not
// withdrawn after the bound: a CPU stuck in a host call, and those after it.
std::vector<std::string>
WithdrawAll(std::vector<std::unique_ptr<SimulatedCpu>> &cpus) {
  // Shared with the thread, which a CPU stuck in a host call outlives.
  struct Progress {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> status; // -2: not withdrawn yet
  };
  auto progress = std::make_shared<Progress>();
  progress->status.assign(cpus.size(), -2);
  for (const auto &cpu : cpus)
    RaiseDisconnect(*cpu);
  std::vector<SimulatedCpu *> targets;
  for (const auto &cpu : cpus)
    targets.push_back(cpu.get());
  std::thread worker([targets, progress] {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const int status = Remove(*targets[i]);
      const std::lock_guard<std::mutex> guard(progress->lock);
      progress->status[i] = status;
      progress->changed.notify_all();
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + WithdrawBound;
  std::size_t told = 0;
  const auto tell = [&] {
    for (; told < cpus.size() && progress->status[told] != -2; ++told) {
      const std::string &label = cpus[told]->Description().label;
      Say(progress->status[told] == -1 ? "karvel-sim: withdraw failed " + label
                                       : "karvel-sim: withdrew " + label);
    }
  };
  std::unique_lock<std::mutex> guard(progress->lock);
  tell();
  while (told < cpus.size() && progress->changed.wait_until(guard, deadline) !=
                                   std::cv_status::timeout)
    tell();
  tell();
  guard.unlock();
  std::vector<std::string> left;
  for (std::size_t i = told; i < cpus.size(); ++i) {
    left.push_back(cpus[i]->Description().label);
    Say("karvel-sim: left " + left.back() +
        (i == told
             ? " published: a host call into it has not returned "
               "within " +
                   std::to_string(WithdrawBound.count()) + " s"
             : " published: its withdrawal waits behind " + left.front()));
  }
  // A worker that has finished is joined, so that no thread ends while the
  // process exits; one still in the library stays behind.
  if (left.empty())
    worker.join();
  else
    worker.detach();
  return left;
}

int Serve(std::vector<std::unique_ptr<SimulatedCpu>> &cpus, bool events,
          Tool::StopSignal &stop) {
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    const int code = Publish(*cpus[i], i == 0);
    if (code == Tool::ExitSuccess)
      continue;
    // Leave nothing half-published behind.
    for (std::size_t j = 0; j < i; ++j)
      Withdraw(*cpus[j]);
    return code;
  }
  std::vector<std::string> left;
  {
    std::unique_ptr<EventConnector> connector;
    if (events)
      connector = std::make_unique<EventConnector>(cpus, stop);
    Say("karvel-sim: ready");
    stop.Wait();
  }
  // A second signal while the withdrawals run means: now.
  stop.OnStop([&stop] {
    if (stop.Count() < 2)
      return;
    Say("karvel-sim: stopped at a second signal, withdrawing nothing more");
    std::fflush(nullptr);
    std::quick_exit(Tool::ExitSuccess);
  });
  left = WithdrawAll(cpus);
  stop.OnStop(nullptr);
  Say("karvel-sim: stopped");
  if (!left.empty()) {
    // The library would wait at exit for the calls that never return; the
    // CPUs left go with the process.
    std::fflush(nullptr);
    std::quick_exit(Tool::ExitSuccess);
  }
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

  // Before the library starts any Ice thread, so every thread inherits the
  // blocked signals and only the handler's thread sees them.
  Tool::StopSignal stop;
  if (const Tool::Diagnosis why = Tool::UseConnectionOptions(
          options.connection, Tool::ConnectKey::FactoryEndpoints))
    return Tool::Fail("karvel-sim", why);

  std::vector<std::unique_ptr<SimulatedCpu>> cpus;
  for (const KarvelSim::CpuDescription &description : options.cpus)
    cpus.push_back(std::make_unique<SimulatedCpu>(description, Say));
  if (const int code = PreloadAll(cpus, options.images))
    return code;
  return Serve(cpus, options.events, stop);
}
