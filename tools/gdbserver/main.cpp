// SPDX-License-Identifier: MIT
// karvel-gdbserver: serves the GDB remote serial protocol for the CPUs that
// a debugger publishes through libKarvel, each on its own port, so that gdb and
// the IDEs built on it reach the CPU with no code of their own. A trace tool:
// the CPU comes from NewTargetAdapter; with --events the bridge is also the
// debugger's TargetEventBroker, and the CPU's halts become gdb's stops; with
// --events-topic it takes the same events from an IceStorm topic.
#include "common/CpuHandle.h"
#include "common/GridDirectory.h"
#include "gdbserver/GdbSession.h"
#include "gdbserver/Options.h"
#include "gdbserver/ServerLoop.h"
#include "gdbserver/StopEvents.h"
#include "gdbserver/TargetDescription.h"

#include "common/ExitCodes.h"
#include "common/StopSignal.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"
#include "common/TopicSubscriber.h"

#include <Karvel/Karvel.h>
#include <Karvel/Names.h>

#include <Ice/Ice.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace Tool = KarvelTool;

constexpr const char *ToolName = "karvel-gdbserver";
constexpr const char *BrokerAdapter = "KarvelGdbserver";

// Status lines go to standard error with the diagnoses.
using Tool::Say;

int Fail(int code, const std::string &message) {
  return Tool::Fail(ToolName, code, message);
}

// The broker's endpoints: KarvelGdbserver.Endpoints when set, else those of
// the TargetEventBroker.Proxy the debugger calls.
std::string BrokerEndpoints(const Ice::CommunicatorPtr &communicator,
                            std::string &identity) {
  auto properties = communicator->getProperties();
  const auto proxy =
      communicator->propertyToProxy(Karvel::Names::BrokerProxyKey);
  identity = proxy ? Ice::identityToString(proxy->ice_getIdentity())
                   : std::string(Karvel::Names::BrokerName);
  std::string endpoints =
      properties->getProperty(std::string(BrokerAdapter) + ".Endpoints");
  if (!endpoints.empty() || !proxy)
    return endpoints;
  for (const auto &endpoint : proxy->ice_getEndpoints())
    endpoints += (endpoints.empty() ? "" : ":") + endpoint->toString();
  return endpoints;
}

// Serves the broker; a null holder, with the status and the reason, when it
// cannot.
std::unique_ptr<Ice::CommunicatorHolder>
ServeBroker(std::map<std::string, KarvelGdb::StopEvents *> queues, int &code,
            std::string &error) {
  auto properties = Ice::createProperties();
  // The debuggers speak encoding 1.0. One dispatch thread keeps the events
  // in the order they were sent, which the stale-halt rule relies on.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  properties->setProperty(std::string(BrokerAdapter) + ".ThreadPool.Size", "1");
  code = Tool::ExitConfiguration;
  std::string endpoints;
  try {
    properties->load(Tool::ConfigPath());
    Ice::InitializationData init;
    init.properties = properties;
    auto holder = std::make_unique<Ice::CommunicatorHolder>(init);
    std::string identity;
    endpoints = BrokerEndpoints(holder->communicator(), identity);
    if (endpoints.empty()) {
      error = "no TargetEventBroker.Proxy in " + Tool::ConfigName();
      return nullptr;
    }
    code = Tool::ExitUnreachable;
    auto adapter = holder->communicator()->createObjectAdapterWithEndpoints(
        BrokerAdapter, endpoints);
    adapter->add(
        std::make_shared<KarvelGdb::StopEventBroker>(std::move(queues)),
        Ice::stringToIdentity(identity));
    adapter->activate();
    Say("karvel-gdbserver: serving " + identity + " on " + endpoints);
    return holder;
  } catch (const Ice::SocketException &ex) {
    error = "cannot listen on " + endpoints + ": " + std::strerror(ex.error) +
            " (is karvel-events or another bridge there? set "
            "KarvelGdbserver.Endpoints, and the debugger's "
            "TargetEventBroker.Proxy, to free ones)";
    return nullptr;
  } catch (const Ice::Exception &ex) {
    error = std::string("cannot serve the event broker: ") + ex.what();
    return nullptr;
  }
}

// The bridge's subscription to an event topic, ended before its
// communicator.
struct TopicEvents {
  std::unique_ptr<Ice::CommunicatorHolder> holder;
  std::unique_ptr<Tool::TopicSubscriber> subscription;
};

// Subscribes the broker to `topic`; a null subscription, with the status
// and the reason, when it cannot.
TopicEvents
SubscribeBroker(std::map<std::string, KarvelGdb::StopEvents *> queues,
                const std::string &topic, int &code, std::string &error) {
  TopicEvents events;
  auto properties = Ice::createProperties();
  // As for the broker: encoding 1.0, and the events in their order.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  properties->setProperty(std::string(BrokerAdapter) + ".ThreadPool.Size", "1");
  code = Tool::ExitConfiguration;
  try {
    properties->load(Tool::ConfigPath());
    if (properties->getProperty(Karvel::Names::TopicManagerKey).empty()) {
      error = std::string("no ") + Karvel::Names::TopicManagerKey + " in " +
              Tool::ConfigName();
      return events;
    }
    const std::string endpointsKey = std::string(BrokerAdapter) + ".Endpoints";
    if (properties->getProperty(endpointsKey).empty())
      properties->setProperty(endpointsKey, "tcp -h 127.0.0.1");
    Ice::InitializationData init;
    init.properties = properties;
    events.holder = std::make_unique<Ice::CommunicatorHolder>(init);
    code = Tool::ExitUnreachable;
    auto adapter =
        events.holder->communicator()->createObjectAdapter(BrokerAdapter);
    events.subscription = std::make_unique<Tool::TopicSubscriber>(
        adapter,
        std::make_shared<KarvelGdb::StopEventBroker>(std::move(queues)), topic);
    Say("karvel-gdbserver: subscribed to topic " + topic + ", published at " +
        events.subscription->Publisher());
  } catch (const std::exception &ex) {
    error = "cannot subscribe to topic " + topic + ": " + ex.what();
  }
  return events;
}

// What to change when a CPU's port is taken: its own --cpu port, or for the
// first CPU the --listen port too.
std::string InUseHint(const std::string &error, const std::string &label,
                      bool first) {
  if (error != std::strerror(EADDRINUSE))
    return std::string();
  return std::string(" (another server has it: give ") + label +
         " another port with --cpu " + label + ":PORT" +
         (first ? " or --listen HOST:PORT" : "") + "; 0 picks a free one)";
}

// One served CPU: its port, its adapter and its loop.
struct Served {
  Served(const std::string &label, const Ice::PropertiesPtr &properties)
      : link(label, properties) {}
  ~Served() {
    if (listenFd >= 0)
      ::close(listenFd);
  }
  int listenFd = -1;
  std::string bound;
  KarvelTool::CpuHandle link;
  KarvelGdb::StopEvents events;
  std::unique_ptr<KarvelGdb::ServerLoop> loop;
};

// In an IceGrid lab, the debugger that serves every CPU asked for.
Tool::Diagnosis UseGridDebugger(KarvelGdb::Options &options) {
  std::vector<std::string> labels;
  for (const KarvelGdb::ServedCpu &cpu : options.cpus)
    labels.push_back(cpu.label);
  const Tool::Diagnosis why = Tool::UseGridDebugger(options.connection, labels);
  for (std::size_t i = 0; i < labels.size(); ++i)
    options.cpus[i].label = labels[i];
  return why;
}

int Run(const KarvelGdb::Options &options, int stopFd) {
  KarvelGdb::TargetDescription description = KarvelGdb::BuiltInDescription();
  std::string error;
  if (!options.tdesc.empty() &&
      !KarvelGdb::LoadDescription(options.tdesc, description, error))
    return Fail(Tool::ExitFileError, error);
  // The library reads the same file; the bridge looks first, to say why.
  const Ice::PropertiesPtr properties = Tool::ReadClientConfig(error);
  if (!properties)
    return Fail(Tool::ExitConfiguration, error);

  std::vector<std::unique_ptr<Served>> served;
  const std::vector<int> ports = options.Ports();
  for (std::size_t i = 0; i < options.cpus.size(); ++i) {
    const std::string &label = options.cpus[i].label;
    for (const auto &other : served)
      if (other->link.Label() == label)
        return Fail(Tool::ExitUsage, "--cpu " + label + " is given twice");
    served.push_back(std::make_unique<Served>(label, properties));
    Served &cpu = *served.back();
    cpu.listenFd =
        KarvelGdb::OpenListener(options.host, ports[i], cpu.bound, error);
    if (cpu.listenFd < 0)
      return Fail(Tool::ExitUnreachable, "cannot listen on " + options.host +
                                             ":" + std::to_string(ports[i]) +
                                             ": " + error +
                                             InUseHint(error, label, i == 0));
  }

  std::unique_ptr<Ice::CommunicatorHolder> broker;
  TopicEvents topic;
  if (options.events) {
    std::map<std::string, KarvelGdb::StopEvents *> queues;
    for (const auto &cpu : served)
      queues[cpu->link.Label()] = &cpu->events;
    int code = Tool::ExitSuccess;
    if (!options.eventsTopic.empty()) {
      topic = SubscribeBroker(queues, options.eventsTopic, code, error);
      if (!topic.subscription)
        return Fail(code, error);
    } else {
      broker = ServeBroker(queues, code, error);
      if (!broker)
        return Fail(code, error);
    }
  }

  // A debugger looks the broker up when it starts, so with --events the
  // bridge may come up first and reach the CPU when gdb connects.
  for (const auto &cpu : served) {
    Tool::Diagnosis why;
    if (cpu->link.Get(why))
      continue;
    if (!options.events)
      return Tool::Fail(ToolName, why);
    Say("karvel-gdbserver: CPU " + cpu->link.Label() +
        " not reachable yet; trying again when gdb connects");
  }
  for (const auto &cpu : served) {
    cpu->loop = std::make_unique<KarvelGdb::ServerLoop>(
        cpu->listenFd, stopFd, cpu->link, description,
        options.events ? &cpu->events : nullptr, Say, options.callTimeoutMs);
    Say("karvel-gdbserver: listening on " + cpu->bound + " for gdb, CPU " +
        cpu->link.Label());
  }
  // Each CPU's loop on a thread of its own; every one ends at the stop.
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < served.size(); ++i)
    threads.emplace_back([&served, i] { served[i]->loop->Run(); });
  served.front()->loop->Run();
  for (std::thread &thread : threads)
    thread.join();
  for (const auto &cpu : served) {
    if (!cpu->loop->Hung())
      continue;
    // A call into the library still hangs: nothing can end it, so the
    // process ends around it.
    Say("karvel-gdbserver: stopped while a call to " + cpu->link.Label() +
        " still hangs");
    std::_Exit(Tool::ExitSuccess);
  }
  // The events stop before the queues they fill go.
  topic.subscription.reset();
  topic.holder.reset();
  broker.reset();
  served.clear();
  Say("karvel-gdbserver: stopped");
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  // Before any other thread starts, so that every thread inherits the
  // blocked signals and only the handler's thread sees them.
  Tool::StopSignal stop;
  KarvelGdb::Options options;
  const int parsed = KarvelGdb::ParseOptions(
      std::vector<std::string>(argv + 1, argv + argc), options);
  if (parsed >= 0)
    return parsed;
  // Relative names in monitor commands are gdb's user's, from here.
  KarvelGdb::StartDirectory();
  // gdb waits for an answer within the call timeout, failures included.
  Tool::SetRefusalWatch(false);
  if (const Tool::Diagnosis why = Tool::UseConnectionOptions(
          options.connection, Tool::ConnectKey::FactoryProxy))
    return Tool::Fail(ToolName, why);
  if (const Tool::Diagnosis why = UseGridDebugger(options))
    return Tool::Fail(ToolName, why);
  return Run(options, stop.Descriptor());
}
