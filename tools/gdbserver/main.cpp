// karvel-gdbserver: serves the GDB remote serial protocol for one CPU that a
// debugger publishes through libKarvel, so that gdb and the IDEs built on it
// reach the CPU with no code of their own. A trace tool: the CPU comes from
// NewTargetAdapter; with --events the bridge is also the debugger's
// TargetEventBroker, and the CPU's halts become gdb's stops.
#include "GdbSession.h"
#include "Options.h"
#include "ServerLoop.h"
#include "StopEvents.h"
#include "TargetDescription.h"

#include "ExitCodes.h"
#include "ToolApp.h"
#include "ToolConfig.h"

#include <Karvel/Karvel.h>

#include <Ice/Ice.h>

#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Orvo::Mek::Wexen::TargetAdapter;
namespace Tool = KarvelTool;

constexpr const char *ToolName = "karvel-gdbserver";
constexpr const char *BrokerAdapter = "KarvelGdbserver";

void Say(const std::string &line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::cout << line << std::endl;
}

int Fail(int code, const std::string &message) {
  return Tool::Fail(ToolName, code, message);
}

// The CPU, connected once and kept for every connection after.
class Cpu {
public:
  explicit Cpu(std::string label) : label(std::move(label)) {}
  ~Cpu() { FreeTargetAdapter(adapter); }

  TargetAdapter *Get() {
    if (adapter)
      return adapter;
    reached = NewTargetAdapter(label.c_str(), &adapter) == 0;
    if (!reached)
      adapter = nullptr;
    return adapter;
  }

  /// After a failed Get: why, with the status of the shared table.
  int Failure(const Ice::PropertiesPtr &properties,
              std::string &message) const {
    if (!reached) {
      message = Tool::NoFactoryMessage(properties);
      return Tool::ExitUnreachable;
    }
    message = Tool::UnknownLabelMessage(properties, label);
    return Tool::ExitUnknownLabel;
  }

private:
  const std::string label;
  TargetAdapter *adapter = nullptr;
  bool reached = false;
};

// The broker's endpoints: KarvelGdbserver.Endpoints when set, else those of
// the TargetEventBroker.Proxy the debugger calls.
std::string BrokerEndpoints(const Ice::CommunicatorPtr &communicator,
                            std::string &identity) {
  auto properties = communicator->getProperties();
  const auto proxy = communicator->propertyToProxy("TargetEventBroker.Proxy");
  identity = proxy ? Ice::identityToString(proxy->ice_getIdentity())
                   : std::string("TargetEventBroker");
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
ServeBroker(const std::string &label, KarvelGdb::StopEvents &events, int &code,
            std::string &error) {
  auto properties = Ice::createProperties();
  // The debuggers speak encoding 1.0. One dispatch thread keeps the events
  // in the order they were sent, which the stale-halt rule relies on.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  properties->setProperty(std::string(BrokerAdapter) + ".ThreadPool.Size", "1");
  code = Tool::ExitConfiguration;
  std::string endpoints;
  try {
    properties->load(Tool::ConfigFileName);
    Ice::InitializationData init;
    init.properties = properties;
    auto holder = std::make_unique<Ice::CommunicatorHolder>(init);
    std::string identity;
    endpoints = BrokerEndpoints(holder->communicator(), identity);
    if (endpoints.empty()) {
      error =
          std::string("no TargetEventBroker.Proxy in ") + Tool::ConfigFileName;
      return nullptr;
    }
    code = Tool::ExitUnreachable;
    auto adapter = holder->communicator()->createObjectAdapterWithEndpoints(
        BrokerAdapter, endpoints);
    adapter->add(std::make_shared<KarvelGdb::StopEventBroker>(label, events),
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

  std::string bound;
  const int listenFd =
      KarvelGdb::OpenListener(options.host, options.port, bound, error);
  if (listenFd < 0)
    return Fail(Tool::ExitUnreachable, "cannot listen on " + options.host +
                                           ":" + std::to_string(options.port) +
                                           ": " + error);

  std::unique_ptr<KarvelGdb::StopEvents> events;
  std::unique_ptr<Ice::CommunicatorHolder> broker;
  if (options.events) {
    events = std::make_unique<KarvelGdb::StopEvents>();
    int code = Tool::ExitSuccess;
    broker = ServeBroker(options.cpu, *events, code, error);
    if (!broker) {
      ::close(listenFd);
      return Fail(code, error);
    }
  }

  // A debugger looks the broker up when it starts, so with --events the
  // bridge may come up first and reach the CPU when gdb connects.
  Cpu cpu(options.cpu);
  if (!cpu.Get()) {
    if (!options.events) {
      ::close(listenFd);
      const int code = cpu.Failure(properties, error);
      return Fail(code, error);
    }
    Say("karvel-gdbserver: CPU " + options.cpu +
        " not reachable yet; trying again when gdb connects");
  }
  Say("karvel-gdbserver: listening on " + bound + " for gdb, CPU " +
      options.cpu);
  KarvelGdb::ServerLoop loop(
      listenFd, stopFd, [&cpu] { return cpu.Get(); }, description, options.cpu,
      events.get(), Say);
  loop.Run();
  ::close(listenFd);
  Say("karvel-gdbserver: stopped");
  return Tool::ExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
  // Before any other thread starts, so that every thread inherits the
  // blocked signals and only the handler's thread sees them.
  Ice::CtrlCHandler ctrlC;
  KarvelGdb::Options options;
  const int parsed = KarvelGdb::ParseOptions(
      std::vector<std::string>(argv + 1, argv + argc), options);
  if (parsed >= 0)
    return parsed;
  int stopPipe[2];
  if (::pipe2(stopPipe, O_CLOEXEC) != 0)
    return Fail(Tool::ExitUnreachable, "cannot create a pipe");
  const int stopWriter = stopPipe[1];
  ctrlC.setCallback([stopWriter](int) {
    const char byte = 1;
    (void)!::write(stopWriter, &byte, 1);
  });
  const int status = Run(options, stopPipe[0]);
  ctrlC.setCallback(nullptr);
  return status;
}
