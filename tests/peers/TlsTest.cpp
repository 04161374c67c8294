// SPDX-License-Identifier: MIT
// The bridge over IceSSL with the shipped TLS samples and certificates of a
// throw-away CA made here with openssl: a trace tool whose certificate the
// debugger trusts gets in, every other one is refused, and the events travel
// over TLS too.
#include "PeerSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using KarvelTest::ChildProcess;
using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

constexpr const char *ConfigName = "trace_client_config.txt";
constexpr int ExitUnreachable = 4;

// Makes keys and certificates in `dir` with the sample OpenSSL configuration.
class CertificateMaker {
public:
  CertificateMaker(std::string openssl, const ScratchDir &dir)
      : openssl(std::move(openssl)), dir(dir),
        config(std::string(KARVEL_SOURCE_DIR) + "/config/tls/openssl.txt") {}

  /// A self-signed CA: <name>.pem and <name>_key.pem.
  void MakeCa(const std::string &name) {
    Run({"req", "-x509", "-config", config, "-extensions", "ca_ext", "-newkey",
         "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         name + "_key.pem", "-out", name + ".pem", "-days", "2", "-subj",
         "/CN=Karvel Test CA"});
  }

  /// A certificate <name>.pem, with <name>_key.pem, signed by CA `ca`.
  void MakeSigned(const std::string &name, const std::string &ca,
                  const std::string &subject, const std::string &extensions) {
    Run({"req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + "_key.pem",
         "-out", name + ".csr", "-subj", subject});
    Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
         ca + "_key.pem", "-set_serial", std::to_string(++serial), "-days", "2",
         "-extfile", config, "-extensions", extensions, "-out", name + ".pem"});
  }

private:
  void Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), openssl);
    const ProgramResult result = KarvelTest::RunProgram(arguments, dir.Path());
    ASSERT_EQ(result.status, 0) << result.err;
  }

  const std::string openssl;
  const ScratchDir &dir;
  const std::string config;
  int serial = 0;
};

// Puts files of `from` into `dir`/certs under the names the samples use.
void Install(const ScratchDir &from, const ScratchDir &dir,
             const std::vector<std::pair<std::string, std::string>> &files) {
  std::filesystem::create_directories(dir.File("certs"));
  for (const auto &file : files)
    std::filesystem::copy_file(
        from.File(file.first), dir.File("certs/" + file.second),
        std::filesystem::copy_options::overwrite_existing);
}

class PeerTls : public ::testing::Test {
protected:
  void SetUp() override {
    openssl = KarvelPeer::OpenSslPath();
    if (openssl.empty())
      GTEST_SKIP() << "openssl is not installed (Debian openssl)";
    do
      brokerPort = KarvelTest::PickFreePort();
    while (brokerPort == factoryPort);
    CertificateMaker maker(openssl, pki);
    maker.MakeCa("ca");
    maker.MakeSigned("debugger", "ca", "/CN=127.0.0.1", "debugger_ext");
    maker.MakeSigned("trace-tool", "ca", "/CN=trace tool", "trace_tool_ext");
    // Another CA under the very same name, and a tool certificate it signed.
    maker.MakeCa("rogue-ca");
    maker.MakeSigned("rogue-tool", "rogue-ca", "/CN=trace tool",
                     "trace_tool_ext");
  }

  std::string
  Sample(const std::string &name,
         std::vector<std::pair<std::string, std::string>> edits = {}) const {
    edits.push_back({"-p 10000", "-p " + std::to_string(factoryPort)});
    edits.push_back({"-p 10001", "-p " + std::to_string(brokerPort)});
    return KarvelPeer::SampleConfig("tls/" + name, edits);
  }

  std::string openssl;
  ScratchDir pki;
  const int factoryPort = KarvelTest::PickFreePort();
  int brokerPort = 0;
};

// One trace tool's machine: its configuration and the files it holds.
struct ToolCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> edits;
  std::vector<std::pair<std::string, std::string>> files;
  int status;
  const char *says; // in karvel's reason
};

TEST_F(PeerTls, OnlyATraceToolWithATrustedCertificateGetsIn) {
  ScratchDir debugger;
  KarvelTest::WriteFile(debugger.File(ConfigName), Sample("debugger.txt"));
  Install(pki, debugger,
          {{"ca.pem", "ca.pem"},
           {"debugger.pem", "debugger.pem"},
           {"debugger_key.pem", "debugger_key.pem"}});
  // The trace tool's event monitor, on TLS with the tool's certificate.
  ScratchDir monitor;
  KarvelTest::WriteFile(monitor.File(ConfigName), Sample("trace-tool.txt"));
  Install(pki, monitor,
          {{"ca.pem", "ca.pem"},
           {"trace-tool.pem", "trace-tool.pem"},
           {"trace-tool_key.pem", "trace-tool_key.pem"}});
  KarvelTest::EventsProcess events(monitor.Path());
  ASSERT_TRUE(events.Ready());
  KarvelTest::SimProcess sim(debugger.Path(), {"--cpu", "label=CPU_1"});
  ASSERT_TRUE(sim.Ready());
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: events for CPU_1"));

  const std::pair<std::string, std::string> trustedCa = {"ca.pem", "ca.pem"};
  const std::pair<std::string, std::string> toolCert = {"trace-tool.pem",
                                                        "trace-tool.pem"};
  const std::pair<std::string, std::string> toolKey = {"trace-tool_key.pem",
                                                       "trace-tool_key.pem"};
  const std::vector<ToolCase> cases = {
      {"trusted certificate", {}, {trustedCa, toolCert, toolKey}, 0, ""},
      {"no certificate",
       {{"IceSSL.CertFile=", "#IceSSL.CertFile="},
        {"IceSSL.KeyFile=", "#IceSSL.KeyFile="}},
       {trustedCa},
       ExitUnreachable,
       "the debugger refused the TLS handshake"},
      {"certificate of another CA",
       {},
       {trustedCa,
        {"rogue-tool.pem", "trace-tool.pem"},
        {"rogue-tool_key.pem", "trace-tool_key.pem"}},
       ExitUnreachable,
       "the debugger refused the TLS handshake"},
      {"debugger not trusted by the tool",
       {},
       {{"rogue-ca.pem", "ca.pem"}, toolCert, toolKey},
       ExitUnreachable,
       "this tool refused the debugger's certificate in the TLS handshake"},
  };
  for (const ToolCase &tool : cases) {
    SCOPED_TRACE(tool.name);
    ScratchDir toolDir;
    KarvelTest::WriteFile(toolDir.File(ConfigName),
                          Sample("trace-tool.txt", tool.edits));
    Install(pki, toolDir, tool.files);
    const ProgramResult info = KarvelTest::RunProgram(
        {KarvelTest::ToolPath("karvel"), "info"}, toolDir.Path());
    EXPECT_EQ(info.status, tool.status) << info.out << info.err;
    EXPECT_NE(info.err.find(tool.says), std::string::npos) << info.err;
    if (tool.status == 0) {
      EXPECT_NE(info.out.find("label:            CPU_1\n"), std::string::npos)
          << info.out;
    }
  }

  // After the refusals the trusted tool still drives the CPU, and the event
  // reaches the monitor over TLS.
  ScratchDir toolDir;
  KarvelTest::WriteFile(toolDir.File(ConfigName), Sample("trace-tool.txt"));
  Install(pki, toolDir, {trustedCa, toolCert, toolKey});
  EXPECT_EQ(KarvelTest::RunProgram({KarvelTest::ToolPath("karvel"), "pause"},
                                   toolDir.Path())
                .status,
            0);
  EXPECT_TRUE(events.WaitForLine("OnTargetHalt CPU_1"));

  // Given with --config from elsewhere, the file's relative IceSSL.DefaultDir
  // still leads to the certificates beside it.
  ScratchDir elsewhere;
  const ProgramResult configured =
      KarvelTest::RunProgram({KarvelTest::ToolPath("karvel"), "--config",
                              toolDir.File(ConfigName), "info"},
                             elsewhere.Path());
  EXPECT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(events.Stop(), 0);
}

} // namespace
