// SPDX-License-Identifier: MIT
// A factory endpoint held by something that accepts TCP connections but
// never speaks Ice: with the sample configuration's connect timeout the
// lookup fails instead of waiting for ever, and the tool says so in one line
// that names the endpoint.
#include "common/CpuHandle.h"
#include "TestSupport.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace KarvelTool;

// Accepts connections in the kernel's backlog and never reads or writes.
class SilentPort {
public:
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd >= 0)
      ::close(fd);
  }
  int Port() const { return port; }

private:
  int fd = -1;
  int port = 0;
};

// The sample's connect timeout line, shortened: the test checks that the
// sample bounds connection establishment, not how long the bound is.
std::string SampleConnectTimeout() {
  for (const std::string &line : KarvelTest::ReadLines(
           std::string(KARVEL_SOURCE_DIR) + "/config/trace_client_config.txt"))
    if (line.rfind("Ice.Override.ConnectTimeout=", 0) == 0)
      return "Ice.Override.ConnectTimeout=300\n";
  return "";
}

TEST(ToolsCommonConnectTimeout,
     APortThatDoesNotSpeakIceIsOneLineNamingTheEndpoint) {
  const std::string bound = SampleConnectTimeout();
  ASSERT_FALSE(bound.empty()) << "the sample bounds connection establishment";
  SilentPort silent;
  ASSERT_NE(silent.Port(), 0);
  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(
      dir.File(Karvel::Names::ConfigFileName),
      KarvelTest::ConfigBuilder().FactoryProxy(silent.Port()).Text() + bound);
  dir.Enter();
  std::string error;
  const Ice::PropertiesPtr properties = ReadClientConfig(error);
  ASSERT_TRUE(properties) << error;

  CpuHandle cpu("CPU_1", properties);
  Diagnosis why;
  EXPECT_EQ(cpu.Get(why), nullptr);
  EXPECT_EQ(why.code, ExitUnreachable);
  EXPECT_NE(why.message.find(KarvelTest::LoopbackEndpoint(silent.Port())),
            std::string::npos)
      << why.message;
  EXPECT_NE(why.message.find("does not speak Ice"), std::string::npos)
      << why.message;
  EXPECT_EQ(why.message.find('\n'), std::string::npos) << why.message;
}

} // namespace
