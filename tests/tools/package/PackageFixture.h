// SPDX-License-Identifier: MIT
// What the package tests share: this build installed into a scratch prefix,
// and the installed sample configuration moved to the test's own ports.
#ifndef KARVEL_TESTS_TOOLS_PACKAGE_PACKAGEFIXTURE_H
#define KARVEL_TESTS_TOOLS_PACKAGE_PACKAGEFIXTURE_H

#include "TestSupport.h"

#include <string>

namespace KarvelPackage {

/// This build, installed by `cmake --install` into a directory of its own
/// that goes away with the object.
class InstalledPrefix {
public:
  InstalledPrefix();
  /// Empty when the install worked; otherwise what it printed.
  const std::string &Failure() const { return failure; }
  std::string Path(const std::string &relative) const {
    return dir.File("prefix/" + relative);
  }
  /// The installed sample trace_client_config.txt with its factory port
  /// 10000 and its broker port 10001 replaced.
  std::string SampleConfig(int factoryPort, int brokerPort) const;

private:
  KarvelTest::ScratchDir dir;
  std::string failure;
};

/// Two loopback ports that differ.
void TwoFreePorts(int &first, int &second);

} // namespace KarvelPackage

#endif // KARVEL_TESTS_TOOLS_PACKAGE_PACKAGEFIXTURE_H
