// SPDX-License-Identifier: MIT
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using KarvelSim::CpuDescription;
using KarvelSim::Options;
using KarvelSim::ParseCommandLine;
using KarvelSim::ParseCpuDescription;

constexpr std::uint64_t Capacity = 1ull << 30;

struct GoodDescription {
  const char *text;
  int position;
  CpuDescription expected;
};

CpuDescription Description(const char *label, int id) {
  CpuDescription description;
  description.label = label;
  description.cpuId = id;
  return description;
}

CpuDescription FullySet() {
  CpuDescription description = Description("B", 7);
  description.processorId = 0x12345678;
  description.processorType = 9301;
  description.targetType = 9301; // follows proctype
  description.siliconRevision = 2;
  description.simulator = false;
  description.noCpuInfo = true;
  description.hang = true;
  return description;
}

CpuDescription TypeApart() {
  CpuDescription description = Description("C", 1);
  description.processorType = 1234;
  description.targetType = 8716;
  return description;
}

CpuDescription WrappingNumbers() {
  CpuDescription description = Description("D", -4);
  description.processorId = -1;
  description.siliconRevision = 0;
  return description;
}

// Every number is a 32-bit word, signed or unsigned, as in karvel.
CpuDescription WordNumbers() {
  CpuDescription description = Description("W", INT32_MIN);
  description.processorId = -1;
  description.siliconRevision = -1;
  return description;
}

void ExpectSameDescription(const CpuDescription &expected,
                           const CpuDescription &actual) {
  EXPECT_EQ(expected.label, actual.label);
  EXPECT_EQ(expected.cpuId, actual.cpuId);
  EXPECT_EQ(expected.processorId, actual.processorId);
  EXPECT_EQ(expected.processorType, actual.processorType);
  EXPECT_EQ(expected.targetType, actual.targetType);
  EXPECT_EQ(expected.siliconRevision, actual.siliconRevision);
  EXPECT_EQ(expected.simulator, actual.simulator);
  EXPECT_EQ(expected.noCpuInfo, actual.noCpuInfo);
  EXPECT_EQ(expected.hang, actual.hang);
}

TEST(ToolsSimOptions, DefaultsDescribeAType8716Simulator) {
  const CpuDescription description;
  EXPECT_EQ(0x21C80, description.processorId);
  EXPECT_EQ(8716, description.processorType);
  EXPECT_EQ(8716, description.targetType);
  EXPECT_EQ(1, description.siliconRevision);
  EXPECT_TRUE(description.simulator);
  EXPECT_FALSE(description.noCpuInfo);
  EXPECT_FALSE(description.hang);
}

TEST(ToolsSimOptions, ParsesGoodDescriptions) {
  const GoodDescription cases[] = {
      {"label=A", 3, Description("A", 3)},
      {"label=B,id=7,procid=0x12345678,proctype=9301,rev=0x2,sim=0,"
       "nocpuinfo=1,hang=1",
       1, FullySet()},
      {"proctype=1234,type=8716,label=C", 1, TypeApart()},
      {"label=D,id=-4,procid=0xFFFFFFFF,rev=0", 2, WrappingNumbers()},
      {"label=", 5, Description("", 5)},
      {"label=first,label=E,id=0X1f", 1, Description("E", 31)},
      {"label=W,id=2147483648,procid=4294967295,rev=-0x1", 1, WordNumbers()},
  };
  for (const GoodDescription &test : cases) {
    SCOPED_TRACE(test.text);
    CpuDescription description;
    std::string error;
    ASSERT_TRUE(
        ParseCpuDescription(test.text, test.position, description, error))
        << error;
    ExpectSameDescription(test.expected, description);
  }
}

TEST(ToolsSimOptions, RejectsBadDescriptionsWithAMessage) {
  const char *const cases[] = {
      "",
      "id=1",
      "label=A,colour=red",
      "label=A,id=",
      "label=A,id=12x",
      "label=A,id= 1",
      "label=A,id=0x",
      "label=A,id=-",
      "label=A,procid=0x100000000",
      "label=A,id=4294967296",
      "label=A,proctype=-2147483649",
      "label=A,sim=2",
      "label=A,hang=yes",
      "label=A,nocpuinfo=-1",
      "label=A,,id=1",
      "label=A,",
      "label=A,id",
      "LABEL=A",
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    CpuDescription description;
    std::string error;
    EXPECT_FALSE(ParseCpuDescription(text, 1, description, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ToolsSimOptions, WithoutCpusPublishesTwoDefaultCpus) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({}, Capacity, options, error)) << error;
  ASSERT_EQ(2u, options.cpus.size());
  ExpectSameDescription(Description("CPU_1", 1), options.cpus[0]);
  ExpectSameDescription(Description("CPU_2", 2), options.cpus[1]);
  EXPECT_TRUE(options.events);
  EXPECT_FALSE(options.help);
}

TEST(ToolsSimOptions, CpusTakeTheirPositionAsDefaultId) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--cpu", "label=X,id=9", "--no-events", "--cpu", "label=Y"}, Capacity,
      options, error))
      << error;
  ASSERT_EQ(2u, options.cpus.size());
  ExpectSameDescription(Description("X", 9), options.cpus[0]);
  ExpectSameDescription(Description("Y", 2), options.cpus[1]);
  EXPECT_FALSE(options.events);
}

TEST(ToolsSimOptions, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--cpu"},
      {"--bogus"},
      {"label=A"},
      {"--cpu", "label=A", "--cpu", "id=3"},
      {"--cpu", "label=A,speed=9"},
      {"--no-events", "extra"},
      {"--image"},
      {"--image", "mem.bin"},
      {"--image", "mem.bin@"},
      {"--image", "mem.bin@0x100000000"},
      {"--image", "@0x100"},
  };
  for (const auto &arguments : cases) {
    SCOPED_TRACE(arguments.front());
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, Capacity, options, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ToolsSimOptions, HelpWinsAnywhere) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--cpu", "label=A", "--help"},
      {"--bogus", "--help"},
  };
  for (const auto &arguments : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(arguments, Capacity, options, error));
    EXPECT_TRUE(options.help);
    EXPECT_NE(options.printText.find("Usage: karvel-sim"), std::string::npos);
  }
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--version"}, Capacity, options, error));
  EXPECT_EQ(options.printText.find("karvel-sim "), 0u) << options.printText;
}

TEST(ToolsSimOptions, ImagesNameAFileAndAnAddress) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--image", "boot.bin@0x100", "--image", "user@host.bin@-2"}, Capacity,
      options, error))
      << error;
  ASSERT_EQ(options.images.size(), 2u);
  EXPECT_EQ(options.images[0].file, "boot.bin");
  EXPECT_EQ(options.images[0].address, 0x100);
  // Split at the last '@': file names may hold one.
  EXPECT_EQ(options.images[1].file, "user@host.bin");
  EXPECT_EQ(options.images[1].address, -2);
  EXPECT_EQ(options.cpus.size(), 2u);
}

TEST(ToolsSimOptions, UsageSaysHowMuchMemoryACpuHolds) {
  EXPECT_NE(KarvelSim::Usage(1ull << 30).find("holds at most 1 GiB"),
            std::string::npos);
  EXPECT_NE(KarvelSim::Usage(64ull << 20).find("holds at most 64 MiB"),
            std::string::npos);
}

TEST(ToolsSimOptions, UsageExplainsEveryOptionAndKey) {
  const std::string usage = KarvelSim::Usage(Capacity);
  for (const char *word : {"--cpu",
                           "--no-events",
                           "--image FILE@ADDR",
                           "--help",
                           "--version",
                           "Exit status",
                           "label=",
                           "id=",
                           "procid=",
                           "proctype=",
                           "type=",
                           "rev=",
                           "sim=",
                           "nocpuinfo=",
                           "hang=",
                           "0x21C80",
                           "8716",
                           "SIGINT",
                           "SIGTERM",
                           "trace_client_config.txt"})
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
}

} // namespace
