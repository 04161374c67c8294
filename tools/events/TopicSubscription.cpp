// SPDX-License-Identifier: MIT
#include "events/TopicSubscription.h"

#include "events/EventMonitor.h"
#include "common/ExitCodes.h"
#include "common/StopSignal.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"
#include "common/TopicSubscriber.h"

#include <Karvel/Names.h>
#include <IceStorm/IceStorm.h>
#include <TargetEventBroker.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace KarvelEvents {
namespace {

namespace Tool = KarvelTool;
using KarvelTool::FindOrCreateTopic;
using Orvo::Mek::Trace::TargetEventBroker;
using Orvo::Mek::Trace::TargetEventBrokerPrx;

constexpr const char *ToolName = "karvel-events";
// This name is also the prefix of the adapter's Ice properties, so changing it changes the keys a
// configuration file must use, such as KarvelSubscriber.Endpoints.
constexpr const char *SubscriberAdapter = "KarvelSubscriber";

// Ice reads an adapter's settings when the adapter is created, so defaults have to be in place
// before createObjectAdapter runs.
void SetDefault(const Ice::PropertiesPtr &properties, const std::string &key,
                const std::string &value) {
  // getProperty answers an empty string for a missing key, so a key that is set but empty gets the
  // default too, while a value from the configuration stays.
  if (properties->getProperty(key).empty())
    properties->setProperty(key, value);
}

// Forwards each event to the topic's publisher. IceStorm answers once the
// event is queued for its subscribers, so the debugger's PreRun and Run
// calls wait for IceStorm, never for a tool.
class TopicRelay : public TargetEventBroker {
public:
  explicit TopicRelay(std::shared_ptr<TargetEventBrokerPrx> publisher)
      : publisher(std::move(publisher)) {}

  // Like the other methods below, this makes a synchronous call and catches nothing: when the
  // publisher call throws, the exception leaves the servant and Ice reports a failure to the
  // caller instead of a normal return.
  void OnFileDownloadComplete(std::string targetName, std::string fileName,
                              const Ice::Current &) override {
    publisher->OnFileDownloadComplete(targetName, fileName);
  }
  void OnPreConnect(std::string targetName, const Ice::Current &) override {
    publisher->OnPreConnect(targetName);
  }
  void OnConnect(std::string targetName, const Ice::Current &) override {
    publisher->OnConnect(targetName);
  }
  void OnPreDisconnect(std::string targetName, const Ice::Current &) override {
    publisher->OnPreDisconnect(targetName);
  }
  void OnDisconnect(std::string targetName, const Ice::Current &) override {
    publisher->OnDisconnect(targetName);
  }
  void OnTargetHalt(std::string targetName, const Ice::Current &) override {
    publisher->OnTargetHalt(targetName);
  }
  void OnBreakpointHit(std::string targetName, const Ice::Current &) override {
    publisher->OnBreakpointHit(targetName);
  }
  void OnTargetPreRun(std::string targetName, const Ice::Current &) override {
    publisher->OnTargetPreRun(targetName);
  }
  void OnTargetRun(std::string targetName, const Ice::Current &) override {
    publisher->OnTargetRun(targetName);
  }
  void OnChangedPC(std::string targetName, const Ice::Current &) override {
    publisher->OnChangedPC(targetName);
  }

private:
  // Set once in the constructor and never replaced, so several dispatch threads can use it at the
  // same time without a lock.
  const std::shared_ptr<TargetEventBrokerPrx> publisher;
};

// The communicator of a topic mode, stopped by SIGINT and SIGTERM.
Ice::CommunicatorHolder Communicator(const Ice::PropertiesPtr &properties,
                                     Tool::StopSignal &stop) {
  Ice::InitializationData init;
  init.properties = properties;
  // The holder destroys the communicator when it goes out of scope, which also covers the callers'
  // early error returns.
  Ice::CommunicatorHolder holder(init);
  // The stop handler captures this shared pointer by value, so the communicator object stays valid
  // for as long as the handler is kept, even after the holder has gone.
  auto communicator = holder.communicator();
  // Runs at once when a signal came before the communicator existed.
  stop.OnStop([communicator] { communicator->shutdown(); });
  return holder;
}

// The exit code when IceStorm.TopicManager.Proxy is missing, else -1.
int CheckTopicManager(const Ice::PropertiesPtr &properties,
                      const TopicOptions &options) {
  // Callers go on only when the result is negative; a result of 0 or more is returned as the
  // tool's exit code.
  if (!properties->getProperty(TopicManagerKey).empty())
    return -1;
  return Tool::Fail(ToolName, Tool::ExitConfiguration,
                    std::string("no ") + TopicManagerKey + " in " +
                        options.configFile);
}

// Waits for the communicator's shutdown, asking IceStorm every
// SubscriptionCheckInterval whether it still lists `subscription`; shuts the
// communicator down itself and returns true once it does not. While
// IceStorm does not answer it says so once and keeps asking: a restarted
// IceStorm that kept its database still lists the subscriber.
bool WatchSubscription(const Tool::TopicSubscriber &subscription,
                       Ice::Communicator &communicator) {
  // Guards shutDown, which this function's thread writes and the watcher reads. The watcher writes
  // dropped, and it is read only after the join.
  std::mutex mutex;
  std::condition_variable ended;
  bool shutDown = false;
  bool dropped = false;
  // The watcher captures this function's locals by reference, so each path out of the function has
  // to join it first.
  std::thread watcher([&] {
    bool toldSilent = false;
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for returns the predicate's value: false after a full interval, which runs one check,
    // and true once shutDown is set, which ends the loop. With an interval of 2 seconds the first
    // check comes 2 seconds after the start. A shutdown that happens during a check is seen at
    // once here, because the predicate is tested before sleeping.
    while (!ended.wait_for(lock, SubscriptionCheckInterval,
                           [&] { return shutDown; })) {
      // Subscribed() asks IceStorm and may take long. Holding the mutex meanwhile would block the
      // other thread where it sets shutDown.
      lock.unlock();
      // Starts as true so that an exception, which leaves it unchanged, counts as silence and not
      // as a dropped subscription.
      bool listed = true;
      try {
        listed = subscription.Subscribed();
        // An answer ends the silent period, so a later outage is reported again, once.
        toldSilent = false;
      } catch (const Ice::Exception &ex) {
        if (!toldSilent)
          std::cerr << "karvel-events: IceStorm does not answer ("
                    << Tool::Brief(ex) << "); still waiting for events"
                    << std::endl;
        toldSilent = true;
      }
      lock.lock();
      if (!listed) {
        dropped = true;
        // Ends waitForShutdown() in the other thread, which then joins this one and returns
        // dropped as true.
        communicator.shutdown();
        return;
      }
    }
  });
  // Returns after a stop signal or after the watcher's own shutdown; the steps below are the same
  // for both.
  communicator.waitForShutdown();
  {
    // Setting the flag under the mutex keeps the watcher from testing it, missing the notification
    // and then sleeping for another whole interval.
    std::lock_guard<std::mutex> guard(mutex);
    shutDown = true;
  }
  ended.notify_all();
  // Waits for a check in progress as well. After it nothing uses `subscription` here, so the
  // caller may destroy it.
  watcher.join();
  return dropped;
}

} // namespace

int SubscribeToTopic(const Ice::PropertiesPtr &properties,
                     const TopicOptions &options, Tool::StopSignal &stop) {
  // Checked before anything is created, so a missing setting is reported as a configuration error
  // and not as an unreachable IceStorm.
  const int missing = CheckTopicManager(properties, options);
  if (missing >= 0)
    return missing;
  // One dispatch thread prints the events in the order IceStorm sends them.
  SetDefault(properties, std::string(SubscriberAdapter) + ".ThreadPool.Size",
             "1");
  // Loopback is reachable only from this machine. When IceStorm runs on another host, the
  // configuration has to set KarvelSubscriber.Endpoints to an address it can connect to.
  SetDefault(properties, std::string(SubscriberAdapter) + ".Endpoints",
             "tcp -h 127.0.0.1");
  Ice::CommunicatorHolder holder = Communicator(properties, stop);
  auto communicator = holder.communicator();
  // Declared after holder, so on each return it is destroyed first, while the communicator still
  // exists, and outside the try block because it is needed until the watch ends.
  std::unique_ptr<Tool::TopicSubscriber> subscription;
  try {
    auto adapter = communicator->createObjectAdapter(SubscriberAdapter);
    subscription = std::make_unique<Tool::TopicSubscriber>(
        adapter, std::make_shared<EventMonitor>(std::cout, options.json),
        options.topic);
  } catch (const std::exception &ex) {
    return Tool::Fail(ToolName, Tool::ExitUnreachable,
                      "cannot subscribe to topic " + options.topic + ": " +
                          ex.what());
  }
  // Status lines go to stderr because stdout carries the printed events, which another program may
  // be reading.
  std::cerr << "karvel-events: subscribed to topic " << options.topic
            << ", published at " << subscription->Publisher() << std::endl;
  const bool dropped = WatchSubscription(*subscription, *communicator);
  // Destroys the subscriber before the final message. The communicator is shut down but not yet
  // destroyed, and a shutdown stops only incoming requests, so calls to IceStorm can still be
  // made.
  subscription.reset();
  if (dropped)
    return Tool::Fail(ToolName, Tool::ExitUnreachable,
                      "IceStorm dropped this subscription; events may be lost "
                      "(start karvel-events --topic " +
                          options.topic + " again to go on)");
  std::cerr << "karvel-events: stopped" << std::endl;
  return Tool::ExitSuccess;
}

int PublishToTopic(const Ice::PropertiesPtr &properties,
                   const TopicOptions &options, Tool::StopSignal &stop) {
  const int missing = CheckTopicManager(properties, options);
  if (missing >= 0)
    return missing;
  // Made a std::string so that the error message below can be joined with +.
  const std::string endpointsKey = Karvel::Names::EventsEndpointsKey;
  if (properties->getProperty(endpointsKey).empty())
    return Tool::Fail(ToolName, Tool::ExitConfiguration,
                      "no " + endpointsKey + " in " + options.configFile);
  Ice::CommunicatorHolder holder = Communicator(properties, stop);
  auto communicator = holder.communicator();
  try {
    // The unchecked cast makes no remote call. A checked cast would ask the publisher object for
    // its type, which it cannot answer.
    auto publisher = Ice::uncheckedCast<TargetEventBrokerPrx>(
        FindOrCreateTopic(communicator, options.topic)->getPublisher());
    auto adapter = communicator->createObjectAdapter(Karvel::Names::EventsAdapterName);
    // The servant is added before the adapter is activated, so that a request arriving right after
    // activation already finds the object under its identity.
    adapter->add(std::make_shared<TopicRelay>(publisher),
                 Ice::stringToIdentity(Karvel::Names::BrokerName));
    adapter->activate();
  } catch (const std::exception &ex) {
    return Tool::Fail(ToolName, Tool::ExitUnreachable,
                      "cannot publish to topic " + options.topic + ": " +
                          ex.what());
  }
  std::cerr << "karvel-events: publishing to topic " << options.topic
            << ", listening on " << properties->getProperty(endpointsKey)
            << std::endl;
  // There is no watcher thread as in SubscribeToTopic: the relay holds no subscription that
  // IceStorm could drop, so only a shutdown of the communicator ends the wait.
  communicator->waitForShutdown();
  std::cerr << "karvel-events: stopped" << std::endl;
  return Tool::ExitSuccess;
}

void AddTopicOptions(CLI::App &app, TopicChoice &choice) {
  auto *subscribe =
      app.add_option("--topic", choice.subscribe,
                     "subscribe to this IceStorm topic (made if missing, "
                     "through IceStorm.TopicManager.Proxy) instead of "
                     "serving the broker")
          ->type_name("NAME");
  // excludes() makes the command line parser refuse --topic and --publish together, so
  // RunTopicMode need not handle a choice with both set.
  app.add_option("--publish", choice.publish,
                 "serve the broker on KarvelEvents.Endpoints and publish "
                 "every event to this IceStorm topic (made if missing)")
      ->type_name("NAME")
      ->excludes(subscribe);
}

// `options` is taken by value, so filling in the topic changes only this copy. A mode counts as
// chosen when its name is not empty, so an empty name given on the command line is the same as
// none.
int RunTopicMode(const TopicChoice &choice, TopicOptions options,
                 const Ice::PropertiesPtr &properties, Tool::StopSignal &stop) {
  if (!choice.subscribe.empty()) {
    options.topic = choice.subscribe;
    return SubscribeToTopic(properties, options, stop);
  }
  if (!choice.publish.empty()) {
    options.topic = choice.publish;
    return PublishToTopic(properties, options, stop);
  }
  return -1;
}

} // namespace KarvelEvents
