#include "slice/Bootstrap.h"

namespace Karvel {
namespace Bootstrap {

void KeepIceExceptionIdsUntilExit() {
  // The failures a call can meet when a peer goes away or the communicator
  // stops: the ids their exceptions carry.
  Ice::CloseConnectionException::ice_staticId();
  Ice::ConnectionLostException::ice_staticId();
  Ice::ConnectionRefusedException::ice_staticId();
  Ice::ConnectFailedException::ice_staticId();
  Ice::ConnectionManuallyClosedException::ice_staticId();
  Ice::ConnectionTimeoutException::ice_staticId();
  Ice::TimeoutException::ice_staticId();
  Ice::InvocationTimeoutException::ice_staticId();
  Ice::InvocationCanceledException::ice_staticId();
  Ice::CommunicatorDestroyedException::ice_staticId();
  Ice::ObjectAdapterDeactivatedException::ice_staticId();
  Ice::ObjectNotExistException::ice_staticId();
  Ice::SocketException::ice_staticId();
  Ice::UnknownException::ice_staticId();
  Ice::UnknownLocalException::ice_staticId();
  Ice::UnknownUserException::ice_staticId();
  Ice::MarshalException::ice_staticId();
}

std::shared_ptr<Ice::Properties> LoadConfiguration() {
  auto properties = Ice::createProperties();
  // Peers speak encoding 1.0; Ice 3.7 would default to 1.1. Set before the
  // file is loaded so that a deployment can still choose otherwise.
  properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // One file serves both roles, so "TargetAdapterFactory.Proxy" sits beside
  // the object adapter's own keys; Ice would warn about it at every start.
  properties->setProperty("Ice.Warn.UnknownProperties", "0");
  // Unloading destroys the communicators, and a graceful close waits for the
  // peer: a stopped trace tool or broker would hold the host's exit for Ice's
  // default minute.
  properties->setProperty("Ice.Override.CloseTimeout", "1000");
  properties->load(Names::ConfigFileName);
  return properties;
}

Ice::CommunicatorHolder
CreateCommunicator(const std::shared_ptr<Ice::Properties> &properties) {
  Ice::InitializationData init;
  init.properties = properties;
  return Ice::CommunicatorHolder(init);
}

std::shared_ptr<Ice::ObjectPrx>
ConfigureProxy(const std::shared_ptr<Ice::ObjectPrx> &proxy) {
  if (!proxy)
    return nullptr;
  return proxy->ice_twoway()->ice_timeout(-1)->ice_secure(false);
}

} // namespace Bootstrap
} // namespace Karvel
