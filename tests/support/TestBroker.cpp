// SPDX-License-Identifier: MIT
// The trace tool's side of event forwarding, as a test fixture: serves
// TargetEventBroker under the identity "TargetEventBroker" and prints one line
// per call it receives, flushed at once, so that a test reading its output
// sees the calls in the order they were dispatched.
//
//   karvel-test-broker [--hold-sync] [--hold-async] [--raise-user]
//                      [--raise-unknown] [--wrong-type] ENDPOINTS
//
// Lines: "broker: ready" once active; "ice_isA [<type id>]"; then
// "<Operation> [<targetName>]" or "OnFileDownloadComplete [<target>] [<file>]".
//
// --hold-sync   OnTargetPreRun and OnTargetRun print their line, then wait for
//               a line on standard input before replying.
// --hold-async  The same for the eight operations sent asynchronously.
// --raise-user  Every operation prints its line, then raises a user exception
//               that no operation declares (the caller sees it as unknown).
// --raise-unknown  The same with an exception Ice does not know at all.
// --wrong-type  Serves a plain Ice object, which denies the broker's type id.
//
// The broker ends with the thread that started it, so that a test process
// that crashed leaves no broker behind.
//
// One dispatch thread serves every call, so a held call also holds the ones
// queued behind it on the connection.
#include "RecordingBroker.h"

#include <Ice/Ice.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

std::mutex outputMutex;

void Print(const std::string &operation,
           const std::vector<std::string> &arguments) {
  std::lock_guard<std::mutex> guard(outputMutex);
  std::cout << operation;
  for (const std::string &argument : arguments)
    std::cout << " [" << argument << "]";
  std::cout << std::endl;
}

// End of input releases too, so a broker whose test has gone never hangs.
void WaitForRelease() {
  std::string ignored;
  std::getline(std::cin, ignored);
}

enum class Raise { Nothing, UserException, UnknownException };

struct Options {
  bool holdSync = false;
  bool holdAsync = false;
  Raise raise = Raise::Nothing;
  bool wrongType = false;
  std::string endpoints;
};

// Holds and fails calls as the options ask, after their line is printed.
KarvelTest::RecordingBroker::Hook MakeHook(const Options &options) {
  return [options](const std::string &operation, const std::string &) {
    const bool synchronous =
        operation == "OnTargetPreRun" || operation == "OnTargetRun";
    if (synchronous ? options.holdSync : options.holdAsync)
      WaitForRelease();
    switch (options.raise) {
    case Raise::Nothing:
      return;
    case Raise::UserException:
      // Any user exception will do: the broker's operations declare none.
      throw Ice::AdapterNotFoundException();
    case Raise::UnknownException:
      throw std::runtime_error("broker failure");
    }
  };
}

// Reachable under the broker's identity but of no type the library expects.
class OtherObject : public Ice::Object {
public:
  bool ice_isA(std::string id, const Ice::Current &current) const override {
    Print("ice_isA", {id});
    return Ice::Object::ice_isA(std::move(id), current);
  }
};

bool ParseOptions(int argc, char *argv[], Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--hold-sync")
      options.holdSync = true;
    else if (argument == "--hold-async")
      options.holdAsync = true;
    else if (argument == "--raise-user")
      options.raise = Raise::UserException;
    else if (argument == "--raise-unknown")
      options.raise = Raise::UnknownException;
    else if (argument == "--wrong-type")
      options.wrongType = true;
    else if (options.endpoints.empty())
      options.endpoints = argument;
    else
      return false;
  }
  return !options.endpoints.empty();
}

int Serve(const Options &options) {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // The library's peers speak encoding 1.0.
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // Calls are recorded in arrival order by a single dispatch thread.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "1");
  init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "1");
  // Raised exceptions are on purpose; the output is for recorded calls.
  init.properties->setProperty("Ice.Warn.Dispatch", "0");

  Ice::CtrlCHandler ctrlCHandler;
  Ice::CommunicatorHolder holder(init);
  auto communicator = holder.communicator();
  ctrlCHandler.setCallback([communicator](int) { communicator->shutdown(); });

  auto adapter = communicator->createObjectAdapterWithEndpoints(
      "TargetEventBroker", options.endpoints);
  std::shared_ptr<Ice::Object> servant;
  if (options.wrongType)
    servant = std::make_shared<OtherObject>();
  else
    servant = std::make_shared<KarvelTest::RecordingBroker>(
        true, [](const std::string &line) { Print(line, {}); },
        MakeHook(options));
  adapter->add(servant, Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();
  Print("broker: ready", {});
  communicator->waitForShutdown();
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: " << argv[0]
              << " [--hold-sync] [--hold-async] [--raise-user]"
                 " [--raise-unknown] [--wrong-type] ENDPOINTS\n";
    return 2;
  }
  try {
    return Serve(options);
  } catch (const std::exception &ex) {
    std::cerr << "broker: " << ex.what() << std::endl;
    return 1;
  }
}
