// karvel-events: the trace tool's event monitor. Serves TargetEventBroker on
// the endpoints of "KarvelEvents.Endpoints" and prints each event it gets
// from the debuggers that forward their target events through libKarvel.
#include "EventMonitor.h"
#include "TopicSubscription.h"

#include "ExitCodes.h"
#include "ToolApp.h"
#include "ToolConfig.h"

#include <Ice/Ice.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace Tool = KarvelTool;

constexpr const char *ToolName = "karvel-events";
constexpr const char *AdapterName = "KarvelEvents";
constexpr const char *BrokerIdentity = "TargetEventBroker";

struct Options {
  std::string configFile = Tool::ConfigFileName;
  bool json = false;
  KarvelEvents::TopicChoice topic;
};

constexpr const char *Footer =
    R"(Event monitor of the trace tool. Serves the TargetEventBroker object
(identity "TargetEventBroker") on the endpoints of KarvelEvents.Endpoints and
prints one line per target event that a debugger forwards through libKarvel:

  <local time> <event> <target label> [<file name>]

or, with --json, one object a line:

  {"time":"2026-12-30T09:15:02.071+01:00","event":"OnTargetHalt",
   "target":"CPU_1"}

with "file" added for OnFileDownloadComplete. Debuggers find it through
their TargetEventBroker.Proxy; the shipped trace_client_config.txt points
both keys at 127.0.0.1 port 10001. It runs until interrupted (SIGINT or
SIGTERM) and then exits with status 0.)";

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

  std::string error;
  if (options.configFile == Tool::ConfigFileName &&
      !std::ifstream(options.configFile).good())
    return Tool::Fail(ToolName, Tool::ExitConfiguration,
                      Tool::NoConfigMessage());
  auto properties = Tool::ReadConfig(options.configFile, error);
  if (!properties)
    return Tool::Fail(ToolName, Tool::ExitConfiguration, error);
  // The debuggers speak encoding 1.0; one dispatch thread keeps the lines in
  // the order the events were sent. The file may still say otherwise.
  auto defaults = Ice::createProperties();
  defaults->setProperty("Ice.Default.EncodingVersion", "1.0");
  defaults->setProperty(std::string(AdapterName) + ".ThreadPool.Size", "1");
  for (const auto &entry : defaults->getPropertiesForPrefix(""))
    if (properties->getProperty(entry.first).empty())
      properties->setProperty(entry.first, entry.second);
  const int topicDone = KarvelEvents::RunTopicMode(
      options.topic, {options.configFile, "", options.json, stopEarly},
      properties, ctrlC);
  if (topicDone >= 0)
    return topicDone;
  const std::string endpoints =
      properties->getProperty(std::string(AdapterName) + ".Endpoints");
  if (endpoints.empty())
    return Tool::Fail(ToolName, Tool::ExitConfiguration,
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
    adapter->add(
        std::make_shared<KarvelEvents::EventMonitor>(std::cout, options.json),
        Ice::stringToIdentity(BrokerIdentity));
    adapter->activate();
  } catch (const Ice::Exception &ex) {
    return Tool::Fail(
        ToolName, Tool::ExitUnreachable,
        "cannot listen on " + endpoints + ": " + ex.what() +
            " (is another karvel-events running? change "
            "KarvelEvents.Endpoints and TargetEventBroker.Proxy)");
  }
  std::cout << "karvel-events: listening on "
            << EndpointsText(adapter->getEndpoints()) << std::endl;
  communicator->waitForShutdown();
  std::cout << "karvel-events: stopped" << std::endl;
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  // Before any other thread starts, so that every Ice thread inherits the
  // blocked signals and only the handler's thread sees them.
  Ice::CtrlCHandler ctrlC;
  Options options;
  CLI::App app{"karvel-events: the trace tool's event monitor.", ToolName};
  app.add_option("--config", options.configFile,
                 "Ice property file to read (default trace_client_config.txt "
                 "in the current directory)")
      ->type_name("FILE");
  app.add_flag("--json", options.json,
               "print each event as one JSON object with an ISO-8601 time");
  KarvelEvents::AddTopicOptions(app, options.topic);
  Tool::Configure(app, Footer);
  const int done = Tool::Finish(
      ToolName,
      Tool::Parse(app, std::vector<std::string>(argv + 1, argv + argc)));
  if (done >= 0)
    return done;
  return Serve(options, ctrlC);
}
