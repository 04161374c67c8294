// SPDX-License-Identifier: MIT
// karvel-events: the trace tool's event monitor. Serves TargetEventBroker on
// the endpoints of "KarvelEvents.Endpoints" and prints each event it gets
// from the debuggers that forward their target events through libKarvel.
#include "events/EventMonitor.h"
#include "events/TopicSubscription.h"

#include "common/ExitCodes.h"
#include "common/StopSignal.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <Ice/Ice.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace Tool = KarvelTool;

constexpr const char *ToolName = "karvel-events";

struct Options {
  Tool::ConnectionOptions connection;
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

with "file" added for OnFileDownloadComplete. Standard output holds only
these lines; "listening on ..." and "stopped" go to standard error. Debuggers
find it through their TargetEventBroker.Proxy; the shipped
trace_client_config.txt points both keys at 127.0.0.1 port 10001. It runs
until interrupted (SIGINT or SIGTERM), or until the reader of its output
goes away (karvel-events --json | jq), and then exits with status 0.)";

std::string EndpointsText(const Ice::EndpointSeq &endpoints) {
  std::string text;
  for (const auto &endpoint : endpoints)
    text += (text.empty() ? "" : ":") + endpoint->toString();
  return text;
}

// The configuration, with the defaults the monitor needs under it.
Ice::PropertiesPtr MonitorProperties(Tool::Diagnosis &why) {
  std::string error;
  auto properties = Tool::ReadToolConfig(error);
  if (!properties) {
    why = Tool::Diagnosis{Tool::ExitConfiguration, error};
    return nullptr;
  }
  // The debuggers speak encoding 1.0; one dispatch thread keeps the lines in
  // the order the events were sent. The file may still say otherwise.
  auto defaults = Ice::createProperties();
  defaults->setProperty("Ice.Default.EncodingVersion", "1.0");
  defaults->setProperty(std::string(Karvel::Names::EventsAdapterName) + ".ThreadPool.Size", "1");
  for (const auto &entry : defaults->getPropertiesForPrefix(""))
    if (properties->getProperty(entry.first).empty())
      properties->setProperty(entry.first, entry.second);
  return properties;
}

// Watches standard output while it is a pipe or a socket: when its reader
// goes away, `lost` runs, even if no event comes to find it out by writing.
class OutputWatch {
public:
  explicit OutputWatch(std::function<void()> lost) {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0 ||
        !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) ||
        ::pipe(end) != 0)
      return;
    thread = std::thread([this, lost] {
      pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {end[0], POLLIN, 0}};
      while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
        if (fds[1].revents != 0)
          return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
          lost();
          return;
        }
      }
    });
  }

  ~OutputWatch() {
    if (thread.joinable()) {
      const char byte = 1;
      (void)!::write(end[1], &byte, 1);
      thread.join();
    }
    for (const int fd : end)
      if (fd >= 0)
        ::close(fd);
  }

  OutputWatch(const OutputWatch &) = delete;
  OutputWatch &operator=(const OutputWatch &) = delete;

private:
  int end[2] = {-1, -1};
  std::thread thread;
};

int Serve(const Options &options, Tool::StopSignal &stop) {
  if (auto why = Tool::UseConnectionOptions(options.connection,
                                            Tool::ConnectKey::BrokerEndpoints))
    return Tool::Fail(ToolName, why);
  Tool::Diagnosis why;
  const Ice::PropertiesPtr properties = MonitorProperties(why);
  if (!properties)
    return Tool::Fail(ToolName, why);
  const int topicDone = KarvelEvents::RunTopicMode(
      options.topic, {Tool::ConfigName(), "", options.json}, properties, stop);
  if (topicDone >= 0)
    return topicDone;
  const std::string endpoints =
      properties->getProperty(Karvel::Names::EventsEndpointsKey);
  if (endpoints.empty())
    return Tool::Fail(ToolName, Tool::ExitConfiguration,
                      "no KarvelEvents.Endpoints in " + Tool::ConfigName());

  Ice::InitializationData init;
  init.properties = properties;
  Ice::CommunicatorHolder holder(init);
  auto communicator = holder.communicator();
  stop.OnStop([communicator] { communicator->shutdown(); });

  auto monitor =
      std::make_shared<KarvelEvents::EventMonitor>(std::cout, options.json);
  auto outputLost = std::make_shared<std::atomic<bool>>(false);
  auto lose = [communicator, outputLost] {
    *outputLost = true;
    communicator->shutdown();
  };
  monitor->OnOutputLost(lose);
  Ice::ObjectAdapterPtr adapter;
  try {
    adapter = communicator->createObjectAdapter(Karvel::Names::EventsAdapterName);
    adapter->add(monitor, Ice::stringToIdentity(Karvel::Names::BrokerName));
    adapter->activate();
  } catch (const Ice::EndpointParseException &ex) {
    stop.OnStop(nullptr);
    return Tool::Fail(ToolName, Tool::ExitConfiguration,
                      "KarvelEvents.Endpoints in " + Tool::ConfigName() +
                          " is no endpoint: " + ex.str);
  } catch (const Ice::Exception &ex) {
    stop.OnStop(nullptr);
    const auto *socket = dynamic_cast<const Ice::SocketException *>(&ex);
    return Tool::Fail(
        ToolName, Tool::ExitUnreachable,
        "cannot listen on " + endpoints + ": " +
            (socket ? std::strerror(socket->error) : Tool::Brief(ex)) +
            " (is another karvel-events running? change "
            "KarvelEvents.Endpoints and TargetEventBroker.Proxy)");
  }
  Tool::Say(std::string(ToolName) + ": listening on " +
            EndpointsText(adapter->getEndpoints()));
  {
    const OutputWatch watch(lose);
    communicator->waitForShutdown();
  }
  stop.OnStop(nullptr);
  Tool::Say(std::string(ToolName) + (*outputLost && stop.Count() == 0
                                         ? ": standard output closed; stopped"
                                         : ": stopped"));
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that goes away must show as a failed write, not kill the
  // process before it says so.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread starts, so that every Ice thread inherits the
  // blocked signals and only the handler's thread sees them.
  Tool::StopSignal stop;
  Options options;
  CLI::App app{"karvel-events: the trace tool's event monitor.", ToolName};
  Tool::AddConnectionOptions(app, options.connection,
                             Tool::ConnectKey::BrokerEndpoints);
  app.add_flag("--json", options.json,
               "print each event as one JSON object with an ISO-8601 time");
  KarvelEvents::AddTopicOptions(app, options.topic);
  Tool::Configure(app, Footer);
  const int done = Tool::Finish(
      ToolName,
      Tool::Parse(app, std::vector<std::string>(argv + 1, argv + argc)));
  if (done >= 0)
    return done;
  return Serve(options, stop);
}
