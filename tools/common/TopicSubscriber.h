// SPDX-License-Identifier: MIT
// A tool's servant subscribed to an IceStorm topic: karvel-events prints the
// topic's events, karvel-gdbserver turns its halts into gdb's stops.
#ifndef KARVEL_TOOLS_COMMON_TOPICSUBSCRIBER_H
#define KARVEL_TOOLS_COMMON_TOPICSUBSCRIBER_H

#include <Karvel/Names.h>
#include <Ice/Ice.h>
#include <IceStorm/IceStorm.h>

#include <memory>
#include <string>

namespace KarvelTool {

/// The topic `name` of the manager that IceStorm.TopicManager.Proxy names,
/// made when missing. Throws std::runtime_error when that proxy names no
/// topic manager, and what Ice throws when it cannot be reached.
std::shared_ptr<IceStorm::TopicPrx>
FindOrCreateTopic(const std::shared_ptr<Ice::Communicator> &communicator,
                  const std::string &name);

/// `servant` subscribed to one topic, with ordered delivery: one event at a
/// time, as published (give the adapter one dispatch thread to keep that
/// order in the servant too). Unsubscribes when destroyed.
class TopicSubscriber {
public:
  /// Adds `servant` to `adapter`, activates it and subscribes to `topic`
  /// (made when missing). Throws what FindOrCreateTopic() and Ice throw.
  TopicSubscriber(const std::shared_ptr<Ice::ObjectAdapter> &adapter,
                  const std::shared_ptr<Ice::Object> &servant,
                  const std::string &topic);
  ~TopicSubscriber();
  TopicSubscriber(const TopicSubscriber &) = delete;
  TopicSubscriber &operator=(const TopicSubscriber &) = delete;

  /// The topic's publisher proxy, as a string: where events are sent.
  std::string Publisher() const { return publisher; }

  /// Whether IceStorm still lists this subscriber on its topic: it removes
  /// one whose queue overflowed or to which a delivery failed, and tells it
  /// nothing. Throws what Ice throws when IceStorm does not answer.
  bool Subscribed() const;

private:
  std::shared_ptr<IceStorm::TopicPrx> topic;
  std::shared_ptr<Ice::ObjectPrx> subscriber;
  std::string publisher;
};

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_TOPICSUBSCRIBER_H
