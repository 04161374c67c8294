// SPDX-License-Identifier: MIT
#include "common/LinkCheck.h"

#include "common/ToolConfig.h"

#include <Karvel/Names.h>

#include <cmath>

namespace KarvelTool {
namespace {

// Whole seconds since `then`, rounded.
long long SecondsSince(std::chrono::steady_clock::time_point then) {
  // Rounds to the nearest second, halves upward: 2.4 s gives 2 and 2.5 s gives 3. The steady clock
  // keeps the figure right when the system time is changed.
  return std::llround(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - then)
          .count());
}

} // namespace

std::string LostLink(const Ice::PropertiesPtr &properties,
                     std::chrono::steady_clock::time_point lastAnswer) {
  // The bound is in milliseconds, as the Ice properties expect; the message divides it by 1000.
  const long long bound = LinkCheckBound.count();
  try {
    Ice::InitializationData init;
    // A copy, so the short bounds and silenced traces stay with this one check.
    init.properties = properties->clone();
    // One attempt, bounded as a whole and in its handshake, whatever the
    // file says: the question is only whether anything answers.
    init.properties->setProperty("Ice.RetryIntervals", "-1");
    init.properties->setProperty("Ice.Override.ConnectTimeout",
                                 std::to_string(bound));
    init.properties->setProperty("Ice.Default.InvocationTimeout",
                                 std::to_string(bound));
    init.properties->setProperty("Ice.Warn.Connections", "0");
    init.properties->setProperty("Ice.Trace.Network", "0");
    init.properties->setProperty("Ice.Trace.Protocol", "0");
    Ice::CommunicatorHolder holder(init);
    // Only a timeout leads on to the message. A ping that succeeds, or fails in another way such
    // as a refused connection, returns an empty string: silence is what marks a lost link here.
    holder->propertyToProxy(Karvel::Names::FactoryProxyKey)->ice_ping();
    return std::string();
  } catch (const Ice::ConnectTimeoutException &) {
  } catch (const Ice::InvocationTimeoutException &) {
  } catch (const Ice::Exception &) {
    return std::string();
  }
  return "the connection to " + FactoryEndpoint(properties) + " was lost " +
         std::to_string(SecondsSince(lastAnswer)) +
         " s ago: nothing answers there within " +
         std::to_string(bound / 1000) +
         " s (the link or the debugger's host is down, or the debugger is "
         "frozen)";
}

} // namespace KarvelTool
