// SPDX-License-Identifier: MIT
// A Windows debugger in miniature, built with mingw-w64 and run under wine:
// loads Karvel.dll with LoadLibrary, as a debugger does, publishes one
// simulated CPU (the simulator's) for each LABEL:TYPE argument from the
// trace_client_config.txt of its current directory, raises their connect
// events and answers commands on its standard input, one a line:
//
//   raise INDEX CODE   OnTargetStateChange(CODE) on CPU INDEX's receiver
//   withdraw INDEX     SrvRemoveTargetAdapter, then "withdrew INDEX STATUS"
//   release            lets the blocked register read return
//   exit STATUS        exit(STATUS) from this thread, whatever runs
//   free               FreeLibrary, then "freed loaded=0|1" and an export call
//   quit               withdraws every CPU and returns 0
//
// Register BLOCK (100) blocks its read until "release" ("blocked in
// RegisterRead" first); register THROW (101)'s read throws
// std::runtime_error. Withdrawals run on a thread of their own, so that one
// waiting for a blocked call leaves the commands going. Every line it
// prints starts with "windows-host: " and is flushed at once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "sim/SimulatedCpu.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

std::mutex outputMutex;

void Say(const std::string &line) {
  std::lock_guard<std::mutex> guard(outputMutex);
  std::printf("windows-host: %s\n", line.c_str());
  std::fflush(stdout);
}

constexpr int BlockingRegister = 100;
constexpr int ThrowingRegister = 101;

// The simulator's CPU, with two registers of its own for the fault tests.
class HostCpu : public KarvelSim::SimulatedCpu {
public:
  using SimulatedCpu::SimulatedCpu;

  int GetRegisterId(const char *name, int *registerId) override {
    const std::string wanted = name ? name : "";
    if (wanted == "BLOCK" || wanted == "THROW") {
      *registerId = wanted == "BLOCK" ? BlockingRegister : ThrowingRegister;
      return 0;
    }
    return SimulatedCpu::GetRegisterId(name, registerId);
  }

  int RegisterRead(int registerId, int *value) override {
    if (registerId == ThrowingRegister)
      throw std::runtime_error("register 101 cannot be read");
    if (registerId != BlockingRegister)
      return SimulatedCpu::RegisterRead(registerId, value);
    Say("blocked in RegisterRead");
    std::unique_lock<std::mutex> guard(blockMutex);
    released.wait(guard, [this] { return release; });
    *value = 0x600D;
    return 0;
  }

  void Release() {
    std::lock_guard<std::mutex> guard(blockMutex);
    release = true;
    released.notify_all();
  }

private:
  std::mutex blockMutex;
  std::condition_variable released;
  bool release = false;
};

// The five exports, looked up in the loaded module.
struct Exports {
  HMODULE module = nullptr;
  decltype(&SrvAddTargetAdapter) add = nullptr;
  decltype(&SrvRemoveTargetAdapter) remove = nullptr;
  decltype(&SrvGetRemoteEventHandler) handler = nullptr;
};

template <class Function>
void Find(HMODULE module, const char *name, Function &out) {
  out = reinterpret_cast<Function>(
      reinterpret_cast<void *>(::GetProcAddress(module, name)));
  if (!out) {
    Say(std::string("no export ") + name);
    std::exit(2);
  }
}

// Karvel.dll beside this program, or the one the first argument names.
Exports Load(const std::string &path) {
  Exports exports;
  exports.module = ::LoadLibraryA(path.c_str());
  if (!exports.module) {
    Say("cannot load " + path + ": error " + std::to_string(::GetLastError()));
    std::exit(2);
  }
  Find(exports.module, "SrvAddTargetAdapter", exports.add);
  Find(exports.module, "SrvRemoveTargetAdapter", exports.remove);
  Find(exports.module, "SrvGetRemoteEventHandler", exports.handler);
  return exports;
}

// "LABEL:TYPE": the processor id agrees with the type, as the library
// requires (middle field: the family's digits read as hex; low: the rest).
KarvelSim::CpuDescription Describe(const std::string &argument, int cpuId) {
  KarvelSim::CpuDescription description;
  const std::size_t colon = argument.find(':');
  description.label = argument.substr(0, colon);
  description.cpuId = cpuId;
  const int type = std::stoi(argument.substr(colon + 1));
  const int family = type / 100;
  Karvel::ProcessorIdFields fields;
  fields.middle = (family / 10) * 16 + family % 10;
  fields.low = type % 100;
  description.processorId = Karvel::RebuildProcessorId(fields);
  description.processorType = type;
  description.targetType = type;
  return description;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KARVEL.DLL LABEL:TYPE...\n", argv[0]);
    return 2;
  }
  Exports karvel = Load(argv[1]);
  std::vector<std::unique_ptr<HostCpu>> cpus;
  for (int i = 2; i < argc; ++i) {
    cpus.push_back(std::make_unique<HostCpu>(
        Describe(argv[i], i - 1), [](const std::string &line) { Say(line); }));
    if (karvel.add(i - 1, cpus.back().get()) != 0) {
      Say("cannot publish " + std::string(argv[i]));
      return 3;
    }
    TargetAdapterEvent *receiver = nullptr;
    karvel.handler(cpus.back().get(), &receiver);
    cpus.back()->SetEventReceiver(receiver);
    cpus.back()->RaiseStateChange(Karvel::PreConnect);
    cpus.back()->RaiseStateChange(Karvel::Connect);
  }
  Say("ready");

  std::vector<std::thread> withdrawals;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::size_t index = 0;
    words >> command;
    if (command == "raise") {
      int code = 0;
      words >> index >> code;
      cpus.at(index)->RaiseStateChange(code);
      Say("raised " + std::to_string(index) + " " + std::to_string(code));
    } else if (command == "withdraw") {
      words >> index;
      HostCpu *cpu = cpus.at(index).get();
      withdrawals.emplace_back([&karvel, cpu, index] {
        const int status = karvel.remove(cpu);
        Say("withdrew " + std::to_string(index) + " " + std::to_string(status));
      });
    } else if (command == "release") {
      for (const auto &cpu : cpus)
        cpu->Release();
    } else if (command == "exit") {
      int status = 0;
      words >> status;
      Say("exiting " + std::to_string(status));
      std::exit(status);
    } else if (command == "free") {
      const BOOL freed = ::FreeLibrary(karvel.module);
      // Pinned: the module stays, and its exports still answer.
      HMODULE still = nullptr;
      const BOOL loaded = ::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "Karvel.dll", &still);
      Say("freed " + std::to_string(freed) +
          " loaded=" + std::to_string(loaded && still == karvel.module));
      if (loaded)
        Say("withdrew 0 " + std::to_string(karvel.remove(cpus.at(0).get())));
    } else if (command == "quit") {
      for (std::thread &withdrawal : withdrawals)
        withdrawal.join();
      for (const auto &cpu : cpus) {
        cpu->SetEventReceiver(nullptr);
        karvel.remove(cpu.get());
      }
      Say("stopped");
      return 0;
    } else if (!command.empty()) {
      Say("unknown command " + command);
    }
  }
  for (std::thread &withdrawal : withdrawals)
    withdrawal.join();
  return 0;
}
