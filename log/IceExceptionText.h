// SPDX-License-Identifier: MIT
// The texts of a caught Ice exception that log lines carry. For the roles'
// Ice code only: the rest of log/ builds without Ice.
#ifndef KARVEL_LOG_ICEEXCEPTIONTEXT_H
#define KARVEL_LOG_ICEEXCEPTIONTEXT_H

#include <Ice/Exception.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace Karvel {
namespace Log {

/// Ice's own printed form of `ex` (where it was raised, its type name and its
/// details), on one line: Ice prints some exceptions over several lines.
inline std::string IceExceptionLine(const Ice::Exception &ex) {
  std::ostringstream printed;
  printed << ex;
  std::string text = printed.str();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

/// The type name `ex` reports, without the leading scope ("Ice::...").
inline std::string IceTypeName(const Ice::Exception &ex) {
  std::string id = ex.ice_id();
  if (id.compare(0, 2, "::") == 0)
    id.erase(0, 2);
  return id;
}

} // namespace Log
} // namespace Karvel

#endif // KARVEL_LOG_ICEEXCEPTIONTEXT_H
