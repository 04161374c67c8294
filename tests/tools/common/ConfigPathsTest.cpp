// SPDX-License-Identifier: MIT
// The lines that keep a configuration's relative paths leading beside the
// file when a tool runs the library on a copy of it elsewhere.
#include "common/ConfigPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct PathCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> keys;
  std::string lines;
};

TEST(ToolConfigPaths, RelativePathsBecomeAbsoluteFromTheFilesDirectory) {
  const std::vector<PathCase> cases = {
      {"nothing to change", {{"Ice.Trace.Network", "1"}}, ""},
      // With a default directory the file names stay relative to it.
      {"default directory",
       {{"IceSSL.DefaultDir", "certs"}, {"IceSSL.CAs", "ca.pem"}},
       "IceSSL.DefaultDir=/lab/tool/certs\n"},
      {"absolute default directory",
       {{"IceSSL.DefaultDir", "/etc/karvel"}, {"IceSSL.CertFile", "t.pem"}},
       ""},
      {"files without a default directory",
       {{"IceSSL.CAs", "ca.pem"},
        {"IceSSL.CertFile", "../t.pem"},
        {"IceSSL.KeyFile", "/keys/t_key.pem"}},
       "IceSSL.CAs=/lab/tool/ca.pem\nIceSSL.CertFile=/lab/t.pem\n"},
      {"a list of certificates",
       {{"IceSSL.CertFile", "rsa.pem:/abs/ec.pem"}},
       "IceSSL.CertFile=/lab/tool/rsa.pem:/abs/ec.pem\n"},
      {"the log file, with a character to escape",
       {{"Ice.LogFile", "logs/ice#1.log"}},
       "Ice.LogFile=/lab/tool/logs/ice\\#1.log\n"},
  };
  for (const PathCase &test : cases) {
    SCOPED_TRACE(test.name);
    auto properties = Ice::createProperties();
    for (const auto &key : test.keys)
      properties->setProperty(key.first, key.second);
    EXPECT_EQ(KarvelTool::AbsolutePathLines(properties, "/lab/tool"),
              test.lines);
  }
}

} // namespace
