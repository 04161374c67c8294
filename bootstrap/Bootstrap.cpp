// SPDX-License-Identifier: MIT
#include "bootstrap/Bootstrap.h"

#include "common/Platform.h"

#include <IceUtil/StringConverter.h>
#include <TargetAdapterICE.h>
#include <TargetEventBroker.h>

namespace Karvel {
namespace Bootstrap {

void KeepIceStaticsUntilExit() {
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
  Ice::FacetNotExistException::ice_staticId();
  Ice::OperationNotExistException::ice_staticId();
  Ice::ConnectTimeoutException::ice_staticId();
  Ice::CloseTimeoutException::ice_staticId();
  Ice::SocketException::ice_staticId();
  Ice::UnknownException::ice_staticId();
  Ice::UnknownLocalException::ice_staticId();
  Ice::UnknownUserException::ice_staticId();
  Ice::MarshalException::ice_staticId();
  Ice::FileException::ice_staticId();
  Ice::DNSException::ice_staticId();
  Ice::Object::ice_staticId();
  Orvo::Mek::Wexen::TargetAdapterICE::ice_staticId();
  Orvo::Mek::Wexen::TargetAdapterICEFactory::ice_staticId();
  Orvo::Mek::Trace::TargetEventBroker::ice_staticId();
  // And what a communicator's life makes on first use inside Ice: the
  // property parser's and the string converter's objects. Neither call
  // starts a thread or opens anything.
  Ice::createProperties()->setProperty("Ice.Default.EncodingVersion", "1.0");
  IceUtil::getProcessWstringConverter();
}

void KeepAdapterStaticsUntilExit() {
  try {
    auto properties = Ice::createProperties();
    properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    Ice::CommunicatorHolder communicator = CreateCommunicator(properties);
    // No property of the set starts with this name.
    communicator->createObjectAdapter("KarvelUnconfigured");
  } catch (...) {
    // The refusal expected, or no communicator at all: either way nothing
    // is left running, and a later start makes the list as before.
  }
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
  // A call waiting on a connection that brings nothing, not even the
  // heartbeats a debugger sends while a host call runs (every 30 s at Ice's
  // default ACM timeout of 60 s), fails after 36 to 54 s instead of Ice's 60
  // to 90: a dropped link is told within a minute without a file's say.
  properties->setProperty("Ice.ACM.Client.Timeout", "36");
  // Ice's loader would block for ever on a FIFO without a writer, and read
  // a device without end: only a plain file is a configuration.
  if (Platform::IsSpecialFile(Names::ConfigFileName))
    throw Ice::FileException(__FILE__, __LINE__, 0, Names::ConfigFileName);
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
