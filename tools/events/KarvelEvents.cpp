// karvel-events: the trace tool's event monitor. Serves TargetEventBroker on
// the endpoints of "KarvelEvents.Endpoints" and prints each event it gets
// from the debuggers that forward their target events through libKarvel.
#include "EventMonitor.h"

#include <Ice/Ice.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

enum ExitCode {
  ExitSuccess = 0,
  ExitUsage = 2,
  ExitNoConfiguration = 3,
  ExitCannotListen = 4,
};

constexpr const char *AdapterName = "KarvelEvents";
constexpr const char *BrokerIdentity = "TargetEventBroker";

struct Options {
  std::string configFile = "trace_client_config.txt";
  bool help = false;
};

const char *Usage() {
  return R"(Usage: karvel-events [--config FILE]

Event monitor of the trace tool. Serves the TargetEventBroker object (identity
"TargetEventBroker") on the endpoints of KarvelEvents.Endpoints and prints one
line per target event that a debugger forwards through libKarvel:

  <local time> <event> <target label> [<file name>]

Debuggers find it through their TargetEventBroker.Proxy; the shipped
trace_client_config.txt points both keys at 127.0.0.1 port 10001.
It runs until interrupted (SIGINT or SIGTERM) and then exits with status 0.

Options:
  --config FILE  Ice property file to read (default trace_client_config.txt
                 in the current directory)
  --help         show this text

Exit status:
  0  stopped by a signal
  2  bad command line
  3  configuration file unreadable, or no KarvelEvents.Endpoints in it
  4  cannot listen on those endpoints
)";
}

bool ParseOptions(const std::vector<std::string> &arguments, Options &options,
                  std::string &error) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument.compare(0, 9, "--config=") == 0) {
      options.configFile = argument.substr(9);
    } else if (argument == "--config") {
      if (i + 1 >= arguments.size()) {
        error = "--config needs a file name";
        return false;
      }
      options.configFile = arguments[++i];
    } else {
      error = "unexpected argument " + argument;
      return false;
    }
  }
  return true;
}

int Fail(int code, const std::string &message) {
  std::cerr << "karvel-events: " << message << std::endl;
  return code;
}

std::string EndpointsText(const Ice::EndpointSeq &endpoints) {
  std::string text;
  for (const auto &endpoint : endpoints)
    text += (text.empty() ? "" : ":") + endpoint->toString();
  return text;
}

int Serve(const Options &options, Ice::CtrlCHandler &ctrlC) {
  // A signal that comes before the communicator exists is remembered here.
  auto stopEarly = std::make_shared<std::atomic<bool>>(false);
  ctrlC.setCallback([stopEarly](int) { *stopEarly = true; });

  auto properties = Ice::createProperties();
  // Defaults first, so that the file may still override them. The debuggers
  // speak encoding 1.0; one dispatch thread keeps the lines in the order the
  // events were sent.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  properties->setProperty(std::string(AdapterName) + ".ThreadPool.Size", "1");
  try {
    properties->load(options.configFile);
  } catch (const Ice::FileException &ex) {
    return Fail(ExitNoConfiguration, "cannot read " + options.configFile +
                                         ": " + std::strerror(ex.error));
  } catch (const Ice::Exception &ex) {
    return Fail(ExitNoConfiguration,
                "cannot read " + options.configFile + ": " + ex.what());
  }
  const std::string endpoints =
      properties->getProperty(std::string(AdapterName) + ".Endpoints");
  if (endpoints.empty())
    return Fail(ExitNoConfiguration,
                "no KarvelEvents.Endpoints in " + options.configFile);

  Ice::InitializationData init;
  init.properties = properties;
  Ice::CommunicatorHolder holder(init);
  auto communicator = holder.communicator();
  ctrlC.setCallback([communicator](int) { communicator->shutdown(); });
  if (*stopEarly)
    communicator->shutdown();

  Ice::ObjectAdapterPtr adapter;
  try {
    adapter = communicator->createObjectAdapter(AdapterName);
    adapter->add(std::make_shared<KarvelEvents::EventMonitor>(std::cout),
                 Ice::stringToIdentity(BrokerIdentity));
    adapter->activate();
  } catch (const Ice::Exception &ex) {
    return Fail(ExitCannotListen,
                "cannot listen on " + endpoints + ": " + ex.what());
  }
  std::cout << "karvel-events: listening on "
            << EndpointsText(adapter->getEndpoints()) << std::endl;
  communicator->waitForShutdown();
  std::cout << "karvel-events: stopped" << std::endl;
  return ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  // Before any other thread starts, so that every Ice thread inherits the
  // blocked signals and only the handler's thread sees them.
  Ice::CtrlCHandler ctrlC;
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                    error)) {
    std::cerr << "karvel-events: " << error << "\n"
              << "Try 'karvel-events --help'." << std::endl;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << Usage();
    return ExitSuccess;
  }
  return Serve(options, ctrlC);
}
