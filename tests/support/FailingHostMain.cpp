// SPDX-License-Identifier: MIT
// karvel_failing_host: a debugger whose one CPU fails the operations it is
// told to. The real library publishes it, so a trace tool sees each
// configured status exactly as a host answered it.
//
//   karvel_failing_host LABEL [OPERATION=STATUS]...
//
// It prints "failing host: ready" once published, and withdraws and exits 0
// on SIGTERM or SIGINT.
#include "FakeHost.h"

#include <Karvel/Karvel.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <pthread.h>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: karvel_failing_host LABEL [OPERATION=STATUS]...\n",
               stderr);
    return 2;
  }
  std::map<std::string, int> statuses;
  for (int i = 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos)
      return 2;
    statuses[pair.substr(0, equals)] = std::atoi(pair.c_str() + equals + 1);
  }
  // Blocked before the library starts its threads, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  KarvelTest::FakeHost host(
      KarvelTest::HostAnswers::FailingOperations(argv[1], statuses));
  // Calls are not kept: the process serves for as long as a test runs.
  host.answers.recordsCalls = false;
  if (SrvAddTargetAdapter(1, &host) != 0) {
    std::puts("failing host: cannot publish");
    return 3;
  }
  std::puts("failing host: ready");
  std::fflush(stdout);
  int received = 0;
  while (sigwait(&stop, &received) != 0) {
  }
  SrvRemoveTargetAdapter(&host);
  return 0;
}
