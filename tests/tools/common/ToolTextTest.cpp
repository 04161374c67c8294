// SPDX-License-Identifier: MIT
#include "common/CpuInfoText.h"
#include "common/ExitCodes.h"
#include "FakeHost.h"
#include "TestSupport.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace KarvelTool;

TEST(ToolsCommonExitCodeTable, ListsEveryStatusOnceInOrder) {
  std::set<int> seen;
  int previous = -1;
  for (const ExitCodeRow &row : ExitCodeRows()) {
    EXPECT_GT(row.code, previous);
    previous = row.code;
    seen.insert(row.code);
    EXPECT_NE(ExitCodeTable().find("  " + std::to_string(row.code) + "  " +
                                   row.meaning),
              std::string::npos);
  }
  EXPECT_EQ(seen,
            (std::set<int>{ExitSuccess, ExitFileError, ExitUsage,
                           ExitConfiguration, ExitUnreachable, ExitUnknownLabel,
                           ExitRefused, ExitMessageTooLarge}));
}

// The table in docs/tools.md is the one --help prints.
TEST(ToolsCommonExitCodeTable, TheToolsDocumentationShowsTheSameRows) {
  const std::string docs =
      KarvelTest::ReadFile(std::string(KARVEL_SOURCE_DIR) + "/docs/tools.md");
  for (const ExitCodeRow &row : ExitCodeRows())
    EXPECT_NE(
        docs.find("| " + std::to_string(row.code) + " | " + row.meaning + " |"),
        std::string::npos)
        << row.meaning;
}

TEST(ToolsCommonCpuInfoText, EveryStyleShowsTheSameFacts) {
  KarvelTest::FakeHost host; // id 0x21C80, type 9321, revision 3, simulator
  const CpuFacts facts = ReadCpuFacts(host, "ignored");
  EXPECT_EQ(facts.label, "CPU_A");
  EXPECT_EQ(CpuInfoText(facts, CpuInfoStyle::Lines),
            "label:            CPU_A\n"
            "processor id:     0x00021c80 (high 0, middle 0x087, low 16)\n"
            "processor type:   8716\n"
            "target type:      9321 (4-byte units)\n"
            "silicon revision: 3\n"
            "simulator:        yes\n");
  EXPECT_EQ(CpuInfoText(facts, CpuInfoStyle::OneLine),
            "label CPU_A, processor id 0x00021c80 (high 0, middle 0x087, low "
            "16), processor type 8716, target type 9321 (4-byte units), "
            "silicon revision 3, simulator yes\n");
  EXPECT_EQ(CpuInfoText(facts, CpuInfoStyle::Json),
            "{\"label\":\"CPU_A\",\"processorId\":138368,\"high\":0,"
            "\"middle\":135,\"low\":16,\"processorType\":8716,"
            "\"targetType\":9321,\"unitSize\":4,\"siliconRevision\":3,"
            "\"simulator\":true}\n");
}

TEST(ToolsCommonCpuInfoText,
     ACpuWithoutDescriptionShowsItsLabelAndNoProcessorFields) {
  KarvelTest::HostAnswers answers;
  answers.noCpuInfo = true;
  answers.simulator = false;
  KarvelTest::FakeHost host(answers);
  const CpuFacts facts = ReadCpuFacts(host, "CPU_7");
  for (const CpuInfoStyle style :
       {CpuInfoStyle::Lines, CpuInfoStyle::OneLine, CpuInfoStyle::Json}) {
    const std::string text = CpuInfoText(facts, style);
    EXPECT_NE(text.find("CPU_7"), std::string::npos) << text;
    EXPECT_EQ(text.find("rocessor"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(ToolsCommonEndpointText, HostAndPortBecomeTcpAndIceTextStays) {
  const struct {
    const char *given;
    const char *expected;
  } cases[] = {
      {"127.0.0.1:10000", "tcp -h 127.0.0.1 -p 10000"},
      {"localhost:7", "tcp -h localhost -p 7"},
      {":10000", "tcp -h 127.0.0.1 -p 10000"},
      {"[::1]:10000", "tcp -h ::1 -p 10000"},
      {"tcp -h 127.0.0.1 -p 10000 -t 500", "tcp -h 127.0.0.1 -p 10000 -t 500"},
      {"host:port", "host:port"},
      {"", ""},
      {"tcp -p 1 # x", ""},
      {"tcp -p 1\nTargetAdapterFactory.Proxy=x", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(EndpointText(c.given), c.expected) << c.given;
}

TEST(ToolsCommonBrief, DropsTheSourceLocationIceStartsWith) {
  const Ice::ConnectionRefusedException refused("src/Ice/Network.cpp", 2411);
  const std::string text = Brief(refused);
  EXPECT_EQ(text.find("src/"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_FALSE(text.empty());
}

} // namespace
