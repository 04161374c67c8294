// SPDX-License-Identifier: MIT
// Sets and removes environment variables the way the library reads them,
// through the platform layer.
#ifndef KARVEL_TESTS_FOUNDATION_ENVIRONMENT_H
#define KARVEL_TESTS_FOUNDATION_ENVIRONMENT_H

#include "common/Platform.h"

#include <string>

namespace KarvelTest {

/// A null or empty value removes the variable.
inline void SetVariable(const char *name, const char *value) {
  Karvel::Platform::PutEnvironment(
      (std::string(name) + "=" + (value ? value : "")).c_str());
}

} // namespace KarvelTest

#endif // KARVEL_TESTS_FOUNDATION_ENVIRONMENT_H
