// SPDX-License-Identifier: MIT
// The trace tools and the event host of the deployment figures, one role
// per process, each reading trace_client_config.txt from its current
// directory as a user's tool does:
//   tool READS BYTES CPU  a trace tool reading cpuCPU through the library:
//                 prints "ready", then on each input line makes READS reads
//                 of BYTES, timing each, and prints "done ERRORS US..." with
//                 every read's microseconds; a failed read is counted and the
//                 reads go on
//   first CPU     a trace tool's start: prints "first US later US" for its
//                 first NewTargetAdapter (cpuCPU: the communicator, the
//                 lookup, the connection) and a second one (the next CPU),
//                 then exits
//   connect       Ice alone, with the same file: prints "init US first US
//                 another US" for making the communicator (and its
//                 plug-ins), the first connection to the factory with a ping
//                 on it, and one more connection with its ping, then exits
//   events        a debugger's event receiver for one fake CPU (the broker
//                 is looked up at start); on "resume N" it raises N resumes
//                 (a pre-run and a run event, which wait for the broker's
//                 reply) and prints "done US..." with each resume's time on
//                 the host's thread; on "burst N WINDOW" it raises N events,
//                 every WINDOW-th a run event and the others asynchronous
//                 changed-PC events, and prints "done SECONDS"
// Each exits when its standard input closes.
#include "FakeTarget.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <Ice/Ice.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

namespace {

using Clock = std::chrono::steady_clock;

long long MicrosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                               start)
      .count();
}

int RunTool(int reads, int bytes, int cpu) {
  TargetAdapter *client = nullptr;
  if (NewTargetAdapter(KarvelBench::FakeLabel(cpu).c_str(), &client) != 0 ||
      !client) {
    std::cout << "failed: no " << KarvelBench::FakeLabel(cpu) << std::endl;
    return 1;
  }
  // As a trace tool does: its buffers are sized by the type it was told.
  client->GetType();
  std::vector<int> buffer(static_cast<std::size_t>((bytes + 3) / 4));
  std::vector<long long> micros(static_cast<std::size_t>(reads));
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    int errors = 0;
    for (long long &took : micros) {
      const auto start = Clock::now();
      errors += client->MemoryRead(buffer.data(), 0, bytes, 0) != 0;
      took = MicrosSince(start);
    }
    std::ostringstream done;
    done << "done " << errors;
    for (long long took : micros)
      done << ' ' << took;
    std::cout << done.str() << std::endl;
  }
  FreeTargetAdapter(client);
  return 0;
}

int RunFirst(int cpu) {
  long long took[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    TargetAdapter *client = nullptr;
    const auto start = Clock::now();
    const int status =
        NewTargetAdapter(KarvelBench::FakeLabel(cpu + i).c_str(), &client);
    took[i] = MicrosSince(start);
    if (status != 0 || !client) {
      std::cout << "failed: NewTargetAdapter " << status << std::endl;
      return 1;
    }
    FreeTargetAdapter(client);
  }
  std::cout << "first " << took[0] << " later " << took[1] << std::endl;
  return 0;
}

int RunConnect() {
  const auto start = Clock::now();
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  init.properties->load("trace_client_config.txt");
  Ice::CommunicatorHolder ice(init);
  const long long made = MicrosSince(start);
  auto factory = ice->propertyToProxy("TargetAdapterFactory.Proxy");
  long long took[2] = {0, 0};
  for (long long &connection : took) {
    const auto begun = Clock::now();
    factory->ice_ping();
    connection = MicrosSince(begun);
    // A connection id of its own: the next ping needs a new connection.
    factory = factory->ice_connectionId("another");
  }
  std::cout << "init " << made << " first " << took[0] << " another " << took[1]
            << std::endl;
  return 0;
}

int RunEvents() {
  std::vector<unsigned char> memory(KarvelBench::FakeMemoryBytes);
  KarvelBench::FakeTarget target(KarvelBench::FakeLabel(0), memory);
  TargetAdapterEvent *events = nullptr;
  if (SrvGetRemoteEventHandler(&target, &events) != 0 || !events) {
    std::cout << "failed: no event receiver" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    int count = 0, window = 1;
    words >> command >> count >> window;
    std::ostringstream done;
    done << "done";
    if (command == "resume") {
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        events->OnTargetStateChange(Karvel::PreRun);
        events->OnTargetStateChange(Karvel::Run);
        done << ' ' << MicrosSince(start);
      }
    } else if (command == "burst") {
      const auto start = Clock::now();
      for (int i = 1; i <= count; ++i)
        events->OnTargetStateChange(i % window ? Karvel::ChangedPC
                                               : Karvel::Run);
      done << ' ' << MicrosSince(start) / 1e6;
    }
    std::cout << done.str() << std::endl;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const auto number = [&](int at) {
    return argc > at ? std::atoi(argv[at]) : 0;
  };
  if (role == "tool" && argc > 4)
    return RunTool(number(2), number(3), number(4));
  if (role == "first" && argc > 2)
    return RunFirst(number(2));
  if (role == "connect")
    return RunConnect();
  if (role == "events")
    return RunEvents();
  std::cerr << "usage: karvel_lab_peer tool READS BYTES CPU | first CPU | "
               "connect | events"
            << std::endl;
  return 2;
}
