// SPDX-License-Identifier: MIT
// The smallest broker: its skeleton comes from the installed
// TargetEventBroker.ice. It serves itself on a loopback port of its own and
// sends itself one synchronous event over TCP, as a debugger sends a pre-run
// event, then reports what arrived.
#include <TargetEventBroker.h>

#include <Ice/Ice.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

using Orvo::Mek::Trace::TargetEventBroker;
using Orvo::Mek::Trace::TargetEventBrokerPrx;

class Broker : public TargetEventBroker {
public:
  void OnFileDownloadComplete(std::string target, std::string file,
                              const Ice::Current &) override {
    last = "OnFileDownloadComplete " + target + " " + file;
  }
  void OnPreConnect(std::string target, const Ice::Current &) override {
    last = "OnPreConnect " + target;
  }
  void OnConnect(std::string target, const Ice::Current &) override {
    last = "OnConnect " + target;
  }
  void OnPreDisconnect(std::string target, const Ice::Current &) override {
    last = "OnPreDisconnect " + target;
  }
  void OnDisconnect(std::string target, const Ice::Current &) override {
    last = "OnDisconnect " + target;
  }
  void OnTargetHalt(std::string target, const Ice::Current &) override {
    last = "OnTargetHalt " + target;
  }
  void OnBreakpointHit(std::string target, const Ice::Current &) override {
    last = "OnBreakpointHit " + target;
  }
  void OnTargetPreRun(std::string target, const Ice::Current &) override {
    last = "OnTargetPreRun " + target;
  }
  void OnTargetRun(std::string target, const Ice::Current &) override {
    last = "OnTargetRun " + target;
  }
  void OnChangedPC(std::string target, const Ice::Current &) override {
    last = "OnChangedPC " + target;
  }
  std::string last;
};

} // namespace

int main(int argc, char *argv[]) {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // The peers speak encoding 1.0; Ice 3.7 defaults to 1.1.
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  Ice::CommunicatorHolder ich(argc, argv, init);
  auto adapter =
      ich->createObjectAdapterWithEndpoints("Broker", "tcp -h 127.0.0.1");
  auto broker = std::make_shared<Broker>();
  adapter->add(broker, Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();

  auto proxy = Ice::checkedCast<TargetEventBrokerPrx>(
      adapter->createProxy(Ice::stringToIdentity("TargetEventBroker"))
          ->ice_collocationOptimized(false));
  if (!proxy) {
    std::cout << "karvel-broker: not a TargetEventBroker" << std::endl;
    return 1;
  }
  proxy->OnTargetPreRun("CPU_1");
  std::cout << "karvel-broker: ok, " << broker->last << std::endl;
  return 0;
}
