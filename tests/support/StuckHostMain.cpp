// SPDX-License-Identifier: MIT
// karvel_stuck_host: a debugger with two CPUs, FREE (cpu id 1) and STUCK
// (cpu id 2), whose STUCK's TargetPause stays inside the host until the test
// releases it. The real library publishes both, so a trace tool sees a CPU
// held by a host call exactly as a debugger would make it.
//
//   karvel_stuck_host
//
// Lines on standard output: "stuck host: ready" once both are published;
// "stuck host: held" when a pause enters STUCK's host. A line "release" on
// standard input lets the held pause (and every later one) return; at the
// end of input it releases, withdraws both and exits 0.
#include "FakeHost.h"

#include <Karvel/Karvel.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/prctl.h>

namespace {

std::mutex mutex;
std::condition_variable changed;
bool released = false;

void Print(const char *line) {
  std::lock_guard<std::mutex> guard(mutex);
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Release() {
  std::lock_guard<std::mutex> guard(mutex);
  released = true;
  changed.notify_all();
}

KarvelTest::HostAnswers Cpu(const char *label, int targetType, bool simulator) {
  KarvelTest::HostAnswers answers = KarvelTest::Labelled(label);
  answers.targetType = targetType;
  answers.simulator = simulator;
  answers.pauseResult = 0;
  answers.recordsCalls = false;
  return answers;
}

} // namespace

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  KarvelTest::FakeHost free(Cpu("FREE", 8716, true));
  KarvelTest::FakeHost stuck(Cpu("STUCK", 9716, false));
  stuck.SetHook([](const std::string &operation, bool enter) {
    if (operation != "TargetPause" || !enter)
      return;
    Print("stuck host: held");
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [] { return released; });
  });
  if (SrvAddTargetAdapter(1, &free) != 0 ||
      SrvAddTargetAdapter(2, &stuck) != 0) {
    std::fputs("stuck host: cannot publish\n", stderr);
    return 3;
  }
  Print("stuck host: ready");
  for (std::string line; std::getline(std::cin, line);)
    if (line == "release")
      Release();
  Release();
  SrvRemoveTargetAdapter(&free);
  SrvRemoveTargetAdapter(&stuck);
  return 0;
}
