// SPDX-License-Identifier: MIT
// Whether the debugger still answers at all, asked after a call failed and
// before anything is sent again. The library's exports report a lost
// connection and a refused call alike (-1), and going on through the
// library (a smaller call, the same call alone, a new lookup) would make it
// reconnect, waiting its own connect timeout once per attempt. This check
// makes one connection of its own with a short bound instead.
#ifndef KARVEL_TOOLS_COMMON_LINKCHECK_H
#define KARVEL_TOOLS_COMMON_LINKCHECK_H

#include <Ice/Ice.h>

#include <chrono>
#include <string>

namespace KarvelTool {

/// How long the check waits for the debugger's factory to answer on a
/// connection of its own: a live debugger answers in milliseconds, and a
/// lost TCP handshake is sent again after 1 s.
constexpr std::chrono::milliseconds LinkCheckBound{3000};

/// Empty when the factory that `properties` names answers a ping within
/// LinkCheckBound, or when what is found there says something else (nothing
/// listening, no such object: the caller's own diagnosis tells those).
/// Otherwise, when nothing answers there at all, one line such as
/// "the connection to tcp -h 10.0.0.2 -p 10000 was lost 18 s ago: nothing
/// answers there within 3 s (the link or the debugger's host is down, or
/// the debugger is frozen)", where the seconds count from `lastAnswer`,
/// the last time a call through that connection was answered.
std::string LostLink(const Ice::PropertiesPtr &properties,
                     std::chrono::steady_clock::time_point lastAnswer);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_LINKCHECK_H
