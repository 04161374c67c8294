// SPDX-License-Identifier: MIT
// A factory endpoint held by something that accepts TCP connections but does
// not speak Ice, with the sample configuration as it ships: the lookup fails
// after one connection attempt, instead of the library's two and a second
// one to explain them, and the tool says so in one line that names the
// endpoint and what it found there. Without a connect timeout in the file,
// the tool applies the sample's.
#include "common/CpuHandle.h"
#include "NotIcePort.h"
#include "TestSupport.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace KarvelTool;
using KarvelTest::NotIcePort;

// The shipped sample, its factory moved to `port`.
std::string SampleConfig(int port) {
  std::string text;
  for (const std::string &line : KarvelTest::ReadLines(
           std::string(KARVEL_SOURCE_DIR) + "/config/trace_client_config.txt"))
    if (line.rfind(Karvel::Names::FactoryProxyKey, 0) != 0)
      text += line + "\n";
  return text + Karvel::Names::FactoryProxyKey +
         "=TargetAdapterFactory:" + KarvelTest::LoopbackEndpoint(port) + "\n";
}

struct NotIceCase {
  const char *name;
  NotIcePort::Manner manner;
  const char *banner;
  const char *found; // in the message, besides "does not speak Ice"
};

class ToolsCommonConnectTimeout : public ::testing::TestWithParam<NotIceCase> {
};

TEST_P(ToolsCommonConnectTimeout, OneAttemptAndOneLineThatSaysItIsNotIce) {
  const NotIceCase &port = GetParam();
  NotIcePort holder(port.manner, port.banner);
  ASSERT_NE(holder.Port(), 0);
  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(dir.File(Karvel::Names::ConfigFileName), SampleConfig(holder.Port()));
  dir.Enter();
  std::string error;
  const Ice::PropertiesPtr properties = ReadClientConfig(error);
  ASSERT_TRUE(properties) << error;
  ASSERT_EQ(properties->getProperty("Ice.Override.ConnectTimeout"), "5000")
      << "the sample's bound";

  CpuHandle cpu("CPU_1", properties);
  Diagnosis why;
  EXPECT_EQ(cpu.Get(why), nullptr);
  EXPECT_EQ(why.code, ExitUnreachable);
  for (const std::string &text :
       {KarvelTest::LoopbackEndpoint(holder.Port()),
        std::string("does not speak Ice"), std::string(port.found)})
    EXPECT_NE(why.message.find(text), std::string::npos)
        << text << " in: " << why.message;
  EXPECT_EQ(why.message.find("magic"), std::string::npos) << why.message;
  EXPECT_EQ(why.message.find('\n'), std::string::npos) << why.message;
  // Ice's retry, and a second probe after the library's failure, would
  // each wait the whole connect timeout again.
  EXPECT_EQ(holder.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ToolsCommonConnectTimeout,
    ::testing::Values(NotIceCase{"Silent", NotIcePort::Manner::Silent, "",
                                 "no Ice answer within 5 s"},
                      NotIceCase{"Banner", NotIcePort::Manner::Banner,
                                 "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
                                 "it sent \"SSH-"},
                      NotIceCase{"ShortBanner", NotIcePort::Manner::Banner,
                                 "220\r\n", "no Ice answer within 5 s"},
                      NotIceCase{"Close", NotIcePort::Manner::Close, "",
                                 "closes them before Ice's first message"}),
    [](const ::testing::TestParamInfo<NotIceCase> &info) {
      return std::string(info.param.name);
    });

TEST(ToolsCommonConnectBound, ConnectWithoutAFileGetsTheSamplesBound) {
  KarvelTest::ScratchDir here;
  here.Enter();
  ConnectionOptions options;
  options.endpoint = "127.0.0.1:4242";
  ASSERT_FALSE(UseConnectionOptions(options, ConnectKey::FactoryProxy));
  std::string error;
  const Ice::PropertiesPtr properties = ReadToolConfig(error);
  ASSERT_TRUE(properties) << error;
  EXPECT_EQ(properties->getPropertyAsInt("Ice.Override.ConnectTimeout"),
            DefaultConnectTimeoutMs);
}

TEST(ToolsCommonConnectBound, AFilesOwnBoundStays) {
  KarvelTest::ScratchDir here;
  here.Enter();
  KarvelTest::WriteFile(here.File("mine.txt"),
                        "Ice.Override.ConnectTimeout=1500\n");
  ConnectionOptions options;
  options.configFile = "mine.txt";
  options.endpoint = "127.0.0.1:4242";
  ASSERT_FALSE(UseConnectionOptions(options, ConnectKey::FactoryProxy));
  std::string error;
  const Ice::PropertiesPtr properties = ReadToolConfig(error);
  ASSERT_TRUE(properties) << error;
  EXPECT_EQ(properties->getPropertyAsInt("Ice.Override.ConnectTimeout"), 1500);
  EXPECT_EQ(ConnectBoundMs(properties), 1500);
  properties->setProperty("Ice.Override.ConnectTimeout", "-1");
  EXPECT_EQ(ConnectBoundMs(properties), DefaultConnectTimeoutMs);
}

} // namespace
