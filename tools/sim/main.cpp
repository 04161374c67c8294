// karvel-sim: a debugger stand-in that publishes simulated CPUs through
// libKarvel's exports, exactly as a third-party host would, and serves them
// until it is told to stop.
#include "SimOptions.h"
#include "SimulatedCpu.h"

#include <Karvel/Karvel.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using KarvelSim::SimulatedCpu;
using Orvo::Mek::Wexen::TargetAdapterEvent;

namespace {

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

bool Publish(SimulatedCpu &cpu) {
  const KarvelSim::CpuDescription &description = cpu.Description();
  if (SrvAddTargetAdapter(description.cpuId, &cpu) == -1) {
    Say("karvel-sim: failed to publish " + description.label);
    return false;
  }
  Say("karvel-sim: published " + description.label + " cpu id " +
      std::to_string(description.cpuId));
  return true;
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

int Serve(std::vector<std::unique_ptr<SimulatedCpu>> &cpus, bool events,
          const sigset_t &stopSignals) {
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    if (Publish(*cpus[i]))
      continue;
    // Leave nothing half-published behind.
    for (std::size_t j = 0; j < i; ++j)
      Withdraw(*cpus[j]);
    return 3;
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
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  KarvelSim::Options options;
  std::string error;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!KarvelSim::ParseCommandLine(arguments, options, error)) {
    std::fprintf(stderr, "karvel-sim: %s\n(see karvel-sim --help)\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(KarvelSim::Usage().c_str(), stdout);
    return 0;
  }

  // Blocked before the library starts any Ice thread, so every thread
  // inherits the mask and only sigwait sees the stop signals.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<SimulatedCpu>> cpus;
  for (const KarvelSim::CpuDescription &description : options.cpus)
    cpus.push_back(std::make_unique<SimulatedCpu>(description, Say));
  return Serve(cpus, options.events, stopSignals);
}
