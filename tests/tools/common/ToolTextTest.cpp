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

// Rising codes prove order and uniqueness, and the set comparison at the end proves completeness,
// so a new status needs an entry there as well as in the table.
TEST(ToolsCommonExitCodeTable, ListsEveryStatusOnceInOrder) {
  std::set<int> seen;
  // Starts below zero so that a first row with code 0 passes the strict comparison.
  int previous = -1;
  for (const ExitCodeRow &row : ExitCodeRows()) {
    // Strictly greater: a repeated code must fail here, because the set would merge the duplicates
    // and hide them.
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
  // The check runs from the table to the document only: a row that the document has and the table
  // lacks goes unnoticed. Code and meaning must match to the letter, one space inside each cell
  // border.
  for (const ExitCodeRow &row : ExitCodeRows())
    EXPECT_NE(
        docs.find("| " + std::to_string(row.code) + " | " + row.meaning + " |"),
        std::string::npos)
        << row.meaning;
}

// The expected numbers hang together: 0x21C80 is 135 * 1024 + 128, where 135 is the middle 0x087
// and 128 / 8 is the low 16, and type 8716 shows the digits 87 and 16. The target type 9321
// differs on purpose: the 4-byte unit belongs to family 93, while family 87 has 2-byte units, so a
// mix-up of the two types shows.
TEST(ToolsCommonCpuInfoText, EveryStyleShowsTheSameFacts) {
  KarvelTest::FakeHost host; // id 0x21C80, type 9321, revision 3, simulator
  // The host answers with a label of its own, which wins over the one passed in.
  const CpuFacts facts = ReadCpuFacts(host, "ignored");
  EXPECT_EQ(facts.label, "CPU_A");
  EXPECT_EQ(CpuInfoText(facts, CpuInfoStyle::Lines),
            "label:            CPU_A\n"
            "processor id:     0x00021c80 (high 0, middle 0x087, low 16)\n"
            "processor type:   8716\n"
            "target type:      9321 (4-byte units)\n"
            "addresses:        unit address A = byte address 4*A (read, "
            "write and the rest count units; mdw/mdh/mdb, mww/mwh/mwb and gdb "
            "count bytes)\n"
            "silicon revision: 3\n"
            "simulator:        yes\n");
  EXPECT_EQ(CpuInfoText(facts, CpuInfoStyle::OneLine),
            "label CPU_A, processor id 0x00021c80 (high 0, middle 0x087, low "
            "16), processor type 8716, target type 9321 (4-byte units), "
            "unit address A = byte address 4*A, silicon revision 3, simulator "
            "yes\n");
  // JSON has no hexadecimal numbers, so the id 0x21c80 appears as 138368 and the middle 0x087 as
  // 135.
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
  // With no description to read, the label passed in is the one shown.
  const CpuFacts facts = ReadCpuFacts(host, "CPU_7");
  for (const CpuInfoStyle style :
       {CpuInfoStyle::Lines, CpuInfoStyle::OneLine, CpuInfoStyle::Json}) {
    const std::string text = CpuInfoText(facts, style);
    EXPECT_NE(text.find("CPU_7"), std::string::npos) << text;
    // Without its first letter the word matches "processor id" as well as a capitalised
    // "Processor", so one search covers the field names of all three styles.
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
  // An empty result would pass both searches above, so it is ruled out separately.
  EXPECT_FALSE(text.empty());
}

} // namespace

namespace {

struct TextCase {
  const char *name;
  std::string raw;
  std::string json;      // JsonString, without its quotes
  // Differs from the JSON form both ways: quotes and backslashes stay as they are, while DEL and
  // C1 controls, which JSON may hold raw, are escaped.
  std::string printable; // Printable
};

class ToolsCommonHostileText : public ::testing::TestWithParam<TextCase> {};

// Labels and file names come from the host as bytes: whatever they hold,
// JSON output stays valid JSON and a text line stays one line.
TEST_P(ToolsCommonHostileText, JsonIsValidAndTextIsOneLine) {
  const TextCase &text = GetParam();
  EXPECT_EQ(KarvelTool::JsonString(text.raw), "\"" + text.json + "\"");
  EXPECT_EQ(KarvelTool::Printable(text.raw), text.printable);
}

// Bytes that form no valid UTF-8 are escaped one by one: the cut-off e2 82 gives two escapes, not
// one. Overlong forms, surrogates (ed a0 80 would be U+D800) and values past U+10FFFF (f4 90 80 80
// would be U+110000) count as invalid too. The C1 literal is split because \x9bb would be read as
// a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToolsCommonHostileText,
    ::testing::Values(
        TextCase{"Plain", "CPU_1", "CPU_1", "CPU_1"},
        TextCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c", "a\"b\\c"},
        TextCase{"Utf8KeptWhole", "Z\xc3\xa9ro \xe2\x82\xac \xf0\x9f\x98\x80",
                 "Z\xc3\xa9ro \xe2\x82\xac \xf0\x9f\x98\x80",
                 "Z\xc3\xa9ro \xe2\x82\xac \xf0\x9f\x98\x80"},
        TextCase{"Latin1Byte", "caf\xe9", "caf\\u00e9", "caf\\xe9"},
        TextCase{"StrayContinuation", "a\x80z", "a\\u0080z", "a\\x80z"},
        TextCase{"CutShort", "a\xe2\x82", "a\\u00e2\\u0082", "a\\xe2\\x82"},
        TextCase{"Overlong", "\xc0\xaf", "\\u00c0\\u00af", "\\xc0\\xaf"},
        TextCase{"Surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080",
                 "\\xed\\xa0\\x80"},
        TextCase{"PastUnicode", "\xf4\x90\x80\x80",
                 "\\u00f4\\u0090\\u0080\\u0080", "\\xf4\\x90\\x80\\x80"},
        TextCase{"NewlineForgesNoLine", "prog.out\n12:00:00.000 OnTargetHalt X",
                 "prog.out\\u000a12:00:00.000 OnTargetHalt X",
                 "prog.out\\n12:00:00.000 OnTargetHalt X"},
        TextCase{"EscapeAndControls", "\x1b[2J\t\r\x7f",
                 "\\u001b[2J\\u0009\\u000d\x7f", "\\x1b[2J\\t\\r\\x7f"},
        TextCase{"C1Control",
                 "a\xc2\x9b"
                 "b",
                 "a\xc2\x9b"
                 "b",
                 "a\\xc2\\x9bb"}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

} // namespace
