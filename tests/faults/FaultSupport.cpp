// SPDX-License-Identifier: MIT
#include "FaultSupport.h"

#include "RecordingBroker.h"
#include "TestSupport.h"

#include <Ice/Ice.h>

#include <sstream>

namespace KarvelFault {

// Reads word by word, so "remove -1 add 3" with key "add" gives 3; a value that equals the key
// would match as well.
long Field(const std::string &line, const std::string &key) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    if (word != key)
      continue;
    // A key that ends the line leaves this -1, while a following word that is no number makes the
    // extraction store 0.
    long value = -1;
    words >> value;
    return value;
  }
  return -1;
}

int RunBroker(ChildLink &link, int port, bool echo) {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  // Replies to the synchronous events must not wait behind one another.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
  Ice::CommunicatorHolder holder(init);
  auto adapter = holder->createObjectAdapterWithEndpoints(
      "TargetEventBroker", KarvelTest::LoopbackEndpoint(port));
  KarvelTest::RecordingBroker::Sink sink;
  if (echo)
    sink = [&link](const std::string &line) { link.Send("event " + line); };
  // Added before activation, so that no event can arrive while the identity still has no servant.
  adapter->add(std::make_shared<KarvelTest::RecordingBroker>(false, sink),
               Ice::stringToIdentity("TargetEventBroker"));
  adapter->activate();
  link.Send("ready");
  std::string line;
  // Ice's threads serve the events; this loop only keeps the communicator alive, dropping what it
  // receives until Receive fails.
  while (link.Receive(line)) {
  }
  return 0;
}

std::size_t CountContaining(const std::vector<std::string> &lines,
                            const std::string &text) {
  std::size_t count = 0;
  // A line counts once however often it holds the text.
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos)
      ++count;
  return count;
}

// The ports are member initializers, so both are chosen before this body writes them out.
LoopbackDebuggerDir::LoopbackDebuggerDir() {
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(port)
                            .Broker(brokerPort)
                            .ServerThreads(8));
}

} // namespace KarvelFault
