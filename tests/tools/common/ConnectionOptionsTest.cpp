// SPDX-License-Identifier: MIT
// --config and --connect: what the library and the tool then read, and the
// current directory around library calls. Each case runs in a process of its
// own: the choice is process-wide.
#include "TestSupport.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace KarvelTool;
using KarvelTest::ReadFile;
using KarvelTest::ScratchDir;
using KarvelTest::WriteFile;

std::string CurrentDirectory() {
  char buffer[4096];
  // getcwd returns null when it fails, for instance when the path and its terminator do not fit
  // the buffer; the result is then an empty string.
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(ToolsCommonConnectionOptions, WithNeitherTheLibraryReadsTheFileHere) {
  ScratchDir here;
  here.Enter();
  // The returned Diagnosis tests false when the options were accepted. The fault cases further
  // down keep it instead, to read its code and message.
  EXPECT_FALSE(UseConnectionOptions({}, ConnectKey::FactoryProxy));
  EXPECT_EQ(ConfigPath(), Karvel::Names::ConfigFileName);
  EXPECT_EQ(ConfigName(), Karvel::Names::ConfigFileName);
  const std::string before = CurrentDirectory();
  {
    // Without options the file in the current directory is already the one the library opens by
    // its relative name, so the scope must not move the process.
    const LibraryDirectory scope;
    EXPECT_EQ(CurrentDirectory(), before);
  }
}

TEST(ToolsCommonConnectionOptions,
     ConnectOverridesTheFileAndTheLibraryReadsIt) {
  ScratchDir here;
  here.Enter();
  // Two keys tell replacing from merging: port 1 must give way to --connect, while the message
  // size of 77 must survive next to it.
  WriteFile(here.File(Karvel::Names::ConfigFileName),
            "TargetAdapterFactory.Proxy=TargetAdapterFactory:tcp -h "
            "127.0.0.1 -p 1\nIce.MessageSizeMax=77\n");
  ConnectionOptions options;
  options.endpoint = "127.0.0.1:4242";
  ASSERT_FALSE(UseConnectionOptions(options, ConnectKey::FactoryProxy));
  EXPECT_EQ(ConfigName(), std::string(Karvel::Names::ConfigFileName) + " and --connect");

  std::string error;
  const Ice::PropertiesPtr properties = ReadClientConfig(error);
  ASSERT_TRUE(properties) << error;
  EXPECT_EQ(properties->getProperty(Karvel::Names::FactoryProxyKey),
            "TargetAdapterFactory:tcp -h 127.0.0.1 -p 4242");
  EXPECT_EQ(properties->getProperty("Ice.MessageSizeMax"), "77");

  // Inside the scope, the library's relative file is the tool's.
  const std::string before = CurrentDirectory();
  {
    const LibraryDirectory scope;
    EXPECT_NE(CurrentDirectory(), before);
    auto seen = Ice::createProperties();
    // Loading by the bare relative name does what the library does, so the current directory alone
    // decides which file is read. Port 4242 rather than 1 shows that the merged settings are found
    // there.
    seen->load(Karvel::Names::ConfigFileName);
    EXPECT_EQ(seen->getProperty(Karvel::Names::FactoryProxyKey),
              "TargetAdapterFactory:tcp -h 127.0.0.1 -p 4242");
    // A scope opened inside another must still leave the process where the merged file and the log
    // are reached. The two end in reverse order, and the directory compared after the block must
    // be the starting one again.
    const LibraryDirectory nested;
    // The log the library writes there lands here.
    EXPECT_TRUE(std::filesystem::equivalent("Logs", here.File("Logs")));
  }
  EXPECT_EQ(CurrentDirectory(), before);
}

TEST(ToolsCommonConnectionOptions,
     ConfigNamesAnotherFileAndServersGetTheirEndpoints) {
  ScratchDir here;
  here.Enter();
  WriteFile(here.File("other.txt"), "KarvelEvents.Endpoints=tcp -p 1\n");
  ConnectionOptions options;
  options.configFile = here.File("other.txt");
  options.endpoint = "tcp -h 127.0.0.1 -p 9";
  // The ConnectKey picks the property that --connect replaces, here KarvelEvents.Endpoints. A
  // server listens on plain endpoints, so the value gets no identity in front, and one already in
  // Ice's form comes back unchanged.
  ASSERT_FALSE(UseConnectionOptions(options, ConnectKey::BrokerEndpoints));
  std::string error;
  const Ice::PropertiesPtr properties = ReadToolConfig(error);
  ASSERT_TRUE(properties) << error;
  EXPECT_EQ(properties->getProperty("KarvelEvents.Endpoints"),
            "tcp -h 127.0.0.1 -p 9");
  EXPECT_EQ(ConfigName(), here.File("other.txt") + " and --connect");
}

TEST(ToolsCommonConnectionOptions, ConnectAloneNeedsNoFileHere) {
  ScratchDir here;
  here.Enter();
  // No configuration file is written to the scratch directory, so the endpoint is the only source
  // of settings and reading must still succeed.
  ConnectionOptions options;
  options.endpoint = "127.0.0.1:5";
  ASSERT_FALSE(UseConnectionOptions(options, ConnectKey::FactoryEndpoints));
  std::string error;
  const Ice::PropertiesPtr properties = ReadToolConfig(error);
  ASSERT_TRUE(properties) << error;
  EXPECT_EQ(properties->getProperty("TargetAdapterFactory.Endpoints"),
            "tcp -h 127.0.0.1 -p 5");
}

TEST(ToolsCommonConnectionOptions, FaultsAreOneLineWithTheirStatus) {
  ScratchDir here;
  here.Enter();
  // The second row carries a line break: written into a configuration as it stands, "a:1\nb=c"
  // would add a line that sets a key b. It must be refused as an endpoint, and the message about
  // it must still be one line.
  const struct {
    std::string file;
    std::string endpoint;
    int code;
    const char *says;
  } cases[] = {
      {"", "tcp -h 127.0.0.1 -p notaport", ExitUsage, "is no endpoint"},
      {"", "a:1\nb=c", ExitUsage, "is no endpoint"},
      {here.File("missing.txt"), "", ExitConfiguration, "cannot read"},
  };
  for (const auto &c : cases) {
    ConnectionOptions options;
    options.configFile = c.file;
    options.endpoint = c.endpoint;
    const Diagnosis why =
        UseConnectionOptions(options, ConnectKey::FactoryProxy);
    EXPECT_EQ(why.code, c.code) << c.endpoint;
    EXPECT_NE(why.message.find(c.says), std::string::npos) << why.message;
    EXPECT_EQ(why.message.find('\n'), std::string::npos) << why.message;
    // Text with "src/" would be a source file position, as Ice's exceptions print, which tells the
    // user of a tool nothing.
    EXPECT_EQ(why.message.find("src/"), std::string::npos) << why.message;
  }
}

TEST(ClientConfig, ABadEndpointInTheProxyIsOneLineNamingTheKey) {
  ScratchDir here;
  here.Enter();
  WriteFile(here.File(Karvel::Names::ConfigFileName),
            "TargetAdapterFactory.Proxy=TargetAdapterFactory:tcp -h "
            "127.0.0.1 -p x\n");
  std::string error;
  // The port x is not a number, so the proxy string fails to parse and no connection is needed to
  // find the fault. The result is then a null pointer, with the reason in error.
  EXPECT_FALSE(ReadClientConfig(error));
  EXPECT_NE(error.find("TargetAdapterFactory.Proxy in trace_client_config.txt "
                       "is no proxy"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("src/"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(ToolsCommonCanListen, APortInUseIsOneLine) {
  ScratchDir here;
  here.Enter();
  const int port = KarvelTest::PickFreePort();
  auto properties = Ice::createProperties();
  properties->setProperty("A.Endpoints", KarvelTest::LoopbackEndpoint(port));
  Ice::CommunicatorHolder holder(Ice::initialize());
  // Creating the adapter already binds the port, so it need not be activated. The holder keeps the
  // communicator, and with it the port, until the test ends.
  auto adapter = holder->createObjectAdapterWithEndpoints(
      "", properties->getProperty("A.Endpoints"));
  std::string reason;
  EXPECT_FALSE(CanListen(properties, "A.Endpoints", reason));
  EXPECT_EQ(reason, "Address already in use");
}

} // namespace
