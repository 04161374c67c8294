// SPDX-License-Identifier: MIT
#include "common/GridCheck.h"

#include "common/ToolConfig.h"

#include <Karvel/Names.h>

namespace KarvelTool {
namespace {

// One attempt with a short bound: the question is only what answers.
Ice::CommunicatorHolder CheckCommunicator(const Ice::PropertiesPtr &source) {
  Ice::InitializationData init;
  // Works on a copy, so the settings below do not leak into the properties the tool itself runs
  // with.
  init.properties = source->clone();
  init.properties->setProperty("Ice.RetryIntervals", "-1");
  init.properties->setProperty("Ice.Default.InvocationTimeout", "5000");
  // A connect timeout from the configuration is kept; the retry and invocation settings above are
  // replaced regardless.
  if (init.properties->getProperty("Ice.Override.ConnectTimeout").empty())
    init.properties->setProperty("Ice.Override.ConnectTimeout", "5000");
  init.properties->setProperty("Ice.Warn.Connections", "0");
  return Ice::CommunicatorHolder(init);
}

} // namespace

std::string LocatorTrouble(const Ice::PropertiesPtr &properties) {
  const std::string locator = properties->getProperty(LocatorKey);
  if (locator.empty())
    return std::string();
  std::string reason;
  try {
    // The holder destroys its communicator on every way out of the block, also when the ping
    // throws.
    Ice::CommunicatorHolder holder = CheckCommunicator(properties);
    // A locator that does not parse throws here as well and is reported through the general
    // handler below, with its reason from Brief.
    holder->stringToProxy(locator)->ice_ping();
    return std::string();
  } catch (const Ice::ConnectionRefusedException &) {
    reason = "nothing is listening";
  } catch (const Ice::Exception &ex) {
    reason = Brief(ex);
  }
  return "the IceGrid registry does not answer at its locator " + locator +
         ": " + reason + " (start icegridregistry first, or correct " +
         LocatorKey + " in " + ConfigName() + ")";
}

std::string MissingLocator(const Ice::PropertiesPtr &properties,
                           const std::string &label) {
  if (!properties->getProperty(LocatorKey).empty())
    return std::string();
  try {
    Ice::CommunicatorHolder holder = CheckCommunicator(properties);
    // The factory's GetTargetAdapter, marshalled here: the tools carry no
    // code generated for the factory's interface.
    auto factory = holder->propertyToProxy(Karvel::Names::FactoryProxyKey)
                       ->ice_encodingVersion(Ice::Encoding_1_0);
    // The request is written in encoding 1.0 to match the proxy, and ice_invoke expects the
    // parameters wrapped in an encapsulation.
    Ice::OutputStream request(holder.communicator(), Ice::Encoding_1_0);
    request.startEncapsulation();
    request.write(label);
    request.endEncapsulation();
    std::vector<Ice::Byte> reply;
    // False means the factory answered with a user exception: it then gave no proxy to judge by,
    // so there is nothing to say about a locator.
    if (!factory->ice_invoke("GetTargetAdapter", Ice::OperationMode::Normal,
                             request.finished(), reply))
      return std::string();
    Ice::InputStream in(holder.communicator(), Ice::Encoding_1_0, reply);
    in.startEncapsulation();
    std::shared_ptr<Ice::ObjectPrx> cpu;
    in.read(cpu);
    in.endEncapsulation();
    // A proxy with endpoints of its own has no adapter id and can be dialled without a registry;
    // only an indirect one points to a missing locator.
    if (!cpu || cpu->ice_getAdapterId().empty())
      return std::string();
    return "the debugger at " + FactoryEndpoint(properties) + " registered " +
           label + " with an IceGrid registry (adapter id " +
           cpu->ice_getAdapterId() +
           "), where only the registry finds it: set " + LocatorKey + " in " +
           ConfigName() +
           " to that registry's locator (config/icegrid/trace-tool.txt)";
  } catch (const Ice::Exception &) {
    // A failed attempt proves nothing about the locator, so it gives the same empty text as
    // finding no trouble.
    return std::string();
  }
}

} // namespace KarvelTool
