// SPDX-License-Identifier: MIT
// A karvel-events --topic subscriber that IceStorm drops: IceStorm, from
// the sample icebox.config on this test's ports, removes the subscriber
// (here at the test's request, as it does by itself when the subscriber's
// queue overflows or a delivery fails), and the subscriber must notice it,
// say so and end, instead of waiting silently for events that never come.
#include "TestSupport.h"

#include <Ice/Ice.h>
#include <IceStorm/IceStorm.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ScratchDir;

constexpr const char *Topic = "karvel-test-events";

std::string Replaced(std::string text, const std::string &from,
                     const std::string &to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos)
    throw std::runtime_error("the sample holds no " + from);
  return text.replace(at, from.size(), to);
}

TEST(EventsTopicDrop, ASubscriberIceStormDroppedSaysSoAndEnds) {
  const std::string icebox = KARVEL_ICEBOX;
  if (icebox.empty())
    GTEST_SKIP() << "icebox is not installed (Debian zeroc-icebox)";
  const int managerPort = KarvelTest::PickFreePort();
  const int publishPort = KarvelTest::PickFreePort();
  ScratchDir stormDir;
  std::filesystem::create_directory(stormDir.File("db"));
  std::string config = KarvelTest::ReadFile(std::string(KARVEL_SOURCE_DIR) +
                                            "/config/icestorm/icebox.config");
  config = Replaced(config, "-p 10002", "-p " + std::to_string(managerPort));
  config = Replaced(config, "-p 10003", "-p " + std::to_string(publishPort));
  KarvelTest::WriteFile(stormDir.File("icebox.config"), config);
  ChildProcess storm({icebox, "--Ice.Config=icebox.config",
                      "--IceBox.PrintServicesReady=icestorm"},
                     stormDir.Path());
  ASSERT_TRUE(storm.WaitForLine("icestorm ready"));

  const std::string manager = "KarvelIceStorm/TopicManager:" +
                              KarvelTest::LoopbackEndpoint(managerPort);
  ScratchDir toolDir;
  KarvelTest::WriteFile(toolDir.File("trace_client_config.txt"),
                        "IceStorm.TopicManager.Proxy=" + manager + "\n");
  KarvelTest::EventsProcess subscriber(toolDir.Path(), {"--topic", Topic});
  ASSERT_TRUE(subscriber.WaitForErrorLine(std::string("karvel-events: "
                                                      "subscribed to topic ") +
                                          Topic));

  Ice::CommunicatorHolder ice(Ice::initialize());
  auto topic =
      Ice::checkedCast<IceStorm::TopicManagerPrx>(ice->stringToProxy(manager))
          ->retrieve(Topic);
  const Ice::IdentitySeq subscribers = topic->getSubscribers();
  ASSERT_EQ(subscribers.size(), 1u);
  // Only the identity counts for an unsubscription.
  topic->unsubscribe(
      ice->stringToProxy(Ice::identityToString(subscribers.front()) + ":" +
                         KarvelTest::LoopbackEndpoint(managerPort)));

  EXPECT_TRUE(subscriber.WaitForErrorLine(
      "karvel-events: IceStorm dropped this subscription; events may be lost"));
  EXPECT_EQ(subscriber.WaitForEnd(std::chrono::seconds(30)), 4);
  EXPECT_EQ(storm.Stop(), 0);
}

} // namespace
