// SPDX-License-Identifier: MIT
#include "PackageFixture.h"

namespace KarvelPackage {

namespace {

void ReplaceAll(std::string &text, const std::string &from,
                const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

} // namespace

InstalledPrefix::InstalledPrefix() {
  const KarvelTest::ProgramResult result =
      KarvelTest::RunProgram({KARVEL_CMAKE_COMMAND, "--install",
                              KARVEL_BUILD_DIR, "--prefix", dir.File("prefix")},
                             dir.Path());
  if (result.status != 0)
    failure = "cmake --install failed: " + result.out + result.err;
}

std::string InstalledPrefix::SampleConfig(int factoryPort,
                                          int brokerPort) const {
  std::string text =
      KarvelTest::ReadFile(Path("share/karvel/trace_client_config.txt"));
  ReplaceAll(text, "-p 10000", "-p " + std::to_string(factoryPort));
  ReplaceAll(text, "-p 10001", "-p " + std::to_string(brokerPort));
  return text;
}

void TwoFreePorts(int &first, int &second) {
  first = KarvelTest::PickFreePort();
  do
    second = KarvelTest::PickFreePort();
  while (second == first);
}

} // namespace KarvelPackage
