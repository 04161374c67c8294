// SPDX-License-Identifier: MIT
#include "common/TopicSubscriber.h"

#include "common/ToolConfig.h"

#include <Karvel/Names.h>

#include <stdexcept>

namespace KarvelTool {

std::shared_ptr<IceStorm::TopicPrx>
FindOrCreateTopic(const std::shared_ptr<Ice::Communicator> &communicator,
                  const std::string &name) {
  // Asked first within the tools' connect bound: Ice would try a port that
  // does not speak Ice twice, each for the whole connect timeout.
  std::string reason;
  const Ice::PropertiesPtr properties = communicator->getProperties();
  if (Probe(properties, Karvel::Names::TopicManagerKey, reason) !=
      Reach::Answers)
    throw std::runtime_error(
        std::string(Karvel::Names::TopicManagerKey) + " " +
        properties->getProperty(Karvel::Names::TopicManagerKey) + ": " +
        reason);
  auto manager = Ice::checkedCast<IceStorm::TopicManagerPrx>(
      communicator->propertyToProxy(Karvel::Names::TopicManagerKey));
  if (!manager)
    throw std::runtime_error(std::string(Karvel::Names::TopicManagerKey) +
                             " names no IceStorm topic manager");
  try {
    return manager->retrieve(name);
  } catch (const IceStorm::NoSuchTopic &) {
  }
  try {
    return manager->create(name);
  } catch (const IceStorm::TopicExists &) {
    return manager->retrieve(name); // made meanwhile by another tool
  }
}

TopicSubscriber::TopicSubscriber(
    const std::shared_ptr<Ice::ObjectAdapter> &adapter,
    const std::shared_ptr<Ice::Object> &servant, const std::string &name)
    : topic(FindOrCreateTopic(adapter->getCommunicator(), name)) {
  subscriber = adapter->addWithUUID(servant);
  adapter->activate();
  topic->subscribeAndGetPublisher({{"reliability", "ordered"}}, subscriber);
  publisher = adapter->getCommunicator()->proxyToString(topic->getPublisher());
}

bool TopicSubscriber::Subscribed() const {
  const Ice::Identity self = subscriber->ice_getIdentity();
  for (const Ice::Identity &listed : topic->getSubscribers())
    if (listed == self)
      return true;
  return false;
}

TopicSubscriber::~TopicSubscriber() {
  try {
    topic->unsubscribe(subscriber);
  } catch (const Ice::Exception &) {
    // IceStorm drops a subscriber it cannot reach by itself.
  }
}

} // namespace KarvelTool
