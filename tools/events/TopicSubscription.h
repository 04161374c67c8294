// SPDX-License-Identifier: MIT
// karvel-events on an IceStorm topic: a subscriber that prints the topic's
// events, and the relay that publishes a debugger's events to the topic.
#ifndef KARVEL_TOOLS_EVENTS_TOPICSUBSCRIPTION_H
#define KARVEL_TOOLS_EVENTS_TOPICSUBSCRIPTION_H

#include <Karvel/Names.h>
#include <CLI/CLI.hpp>
#include <Ice/Ice.h>

#include "common/StopSignal.h"
#include "common/TopicSubscriber.h"

#include <chrono>
#include <string>

namespace KarvelEvents {

using Karvel::Names::TopicManagerKey;

/// The topic modes chosen on the command line; both empty: neither.
struct TopicChoice {
  std::string subscribe; // --topic
  std::string publish;   // --publish
};

/// Adds --topic NAME and --publish NAME (one or the other) to `app`.
void AddTopicOptions(CLI::App &app, TopicChoice &choice);

/// How karvel-events uses a topic, and what it prints.
struct TopicOptions {
  std::string configFile;
  std::string topic;
  bool json = false;
};

/// Runs the mode of `choice` with `options` (whose topic it fills in) and
/// returns the tool's exit code; -1 when no topic mode was chosen.
int RunTopicMode(const TopicChoice &choice, TopicOptions options,
                 const Ice::PropertiesPtr &properties,
                 KarvelTool::StopSignal &stop);

/// How often a subscriber asks IceStorm whether it is still subscribed.
constexpr std::chrono::seconds SubscriptionCheckInterval{2};

/// Subscribes a printing broker to `options.topic` (created when missing)
/// through the topic manager that IceStorm.TopicManager.Proxy names, and
/// prints its events, ordered, until SIGINT or SIGTERM; then unsubscribes.
/// IceStorm removes a subscriber that falls behind (its queue full) or that
/// a delivery failed to reach, without telling it: once IceStorm no longer
/// lists this one, it says "IceStorm dropped this subscription; events may
/// be lost" and returns ExitUnreachable.
/// The subscriber listens on KarvelSubscriber.Endpoints (default: loopback,
/// a port of the system's choice). Returns the tool's exit code.
int SubscribeToTopic(const Ice::PropertiesPtr &properties,
                     const TopicOptions &options, KarvelTool::StopSignal &stop);

/// Serves the TargetEventBroker object on KarvelEvents.Endpoints, as
/// karvel-events does, and publishes every event it gets to `options.topic`
/// (created when missing). A debugger's broker lookup makes a checked cast,
/// which IceStorm's publisher object cannot answer, so the debugger names
/// this relay instead. Returns the tool's exit code.
int PublishToTopic(const Ice::PropertiesPtr &properties,
                   const TopicOptions &options, KarvelTool::StopSignal &stop);

} // namespace KarvelEvents

#endif // KARVEL_TOOLS_EVENTS_TOPICSUBSCRIPTION_H
