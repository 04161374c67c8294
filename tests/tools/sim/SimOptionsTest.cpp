#include "SimOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KarvelSim::CpuSpec;
using KarvelSim::Options;
using KarvelSim::ParseCommandLine;
using KarvelSim::ParseCpuSpec;

struct GoodSpec {
  const char *text;
  int position;
  CpuSpec expected;
};

CpuSpec Spec(const char *label, int id) {
  CpuSpec spec;
  spec.label = label;
  spec.cpuId = id;
  return spec;
}

CpuSpec FullySet() {
  CpuSpec spec = Spec("B", 7);
  spec.processorId = 0x12345678;
  spec.processorType = 9301;
  spec.targetType = 9301; // follows proctype
  spec.siliconRevision = 2;
  spec.simulator = false;
  spec.noCpuInfo = true;
  spec.hang = true;
  return spec;
}

CpuSpec TypeApart() {
  CpuSpec spec = Spec("C", 1);
  spec.processorType = 1234;
  spec.targetType = 8716;
  return spec;
}

CpuSpec WrappingNumbers() {
  CpuSpec spec = Spec("D", -4);
  spec.processorId = -1;
  spec.siliconRevision = 0;
  return spec;
}

void ExpectSameSpec(const CpuSpec &expected, const CpuSpec &actual) {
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

TEST(KarvelSimOptions, DefaultsDescribeAType8716Simulator) {
  const CpuSpec spec;
  EXPECT_EQ(0x21C80, spec.processorId);
  EXPECT_EQ(8716, spec.processorType);
  EXPECT_EQ(8716, spec.targetType);
  EXPECT_EQ(1, spec.siliconRevision);
  EXPECT_TRUE(spec.simulator);
  EXPECT_FALSE(spec.noCpuInfo);
  EXPECT_FALSE(spec.hang);
}

TEST(KarvelSimOptions, ParsesGoodSpecs) {
  const GoodSpec cases[] = {
      {"label=A", 3, Spec("A", 3)},
      {"label=B,id=7,procid=0x12345678,proctype=9301,rev=0x2,sim=0,"
       "nocpuinfo=1,hang=1",
       1, FullySet()},
      {"proctype=1234,type=8716,label=C", 1, TypeApart()},
      {"label=D,id=-4,procid=0xFFFFFFFF,rev=0", 2, WrappingNumbers()},
      {"label=", 5, Spec("", 5)},
      {"label=first,label=E,id=0X1f", 1, Spec("E", 31)},
  };
  for (const GoodSpec &test : cases) {
    SCOPED_TRACE(test.text);
    CpuSpec spec;
    std::string error;
    ASSERT_TRUE(ParseCpuSpec(test.text, test.position, spec, error)) << error;
    ExpectSameSpec(test.expected, spec);
  }
}

TEST(KarvelSimOptions, RejectsBadSpecsWithAMessage) {
  const char *const cases[] = {
      "",
      "id=1",
      "label=A,colour=red",
      "label=A,id=",
      "label=A,id=12x",
      "label=A,id= 1",
      "label=A,id=0x",
      "label=A,id=-",
      "label=A,rev=-0x1",
      "label=A,procid=0x100000000",
      "label=A,id=2147483648",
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
    CpuSpec spec;
    std::string error;
    EXPECT_FALSE(ParseCpuSpec(text, 1, spec, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(KarvelSimOptions, WithoutCpusPublishesTwoDefaultCpus) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({}, options, error)) << error;
  ASSERT_EQ(2u, options.cpus.size());
  ExpectSameSpec(Spec("CPU_1", 1), options.cpus[0]);
  ExpectSameSpec(Spec("CPU_2", 2), options.cpus[1]);
  EXPECT_TRUE(options.events);
  EXPECT_FALSE(options.help);
}

TEST(KarvelSimOptions, CpusTakeTheirPositionAsDefaultId) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--cpu", "label=X,id=9", "--no-events", "--cpu", "label=Y"}, options,
      error))
      << error;
  ASSERT_EQ(2u, options.cpus.size());
  ExpectSameSpec(Spec("X", 9), options.cpus[0]);
  ExpectSameSpec(Spec("Y", 2), options.cpus[1]);
  EXPECT_FALSE(options.events);
}

TEST(KarvelSimOptions, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--cpu"},
      {"--bogus"},
      {"label=A"},
      {"--cpu", "label=A", "--cpu", "id=3"},
      {"--cpu", "label=A,speed=9"},
      {"--no-events", "extra"},
  };
  for (const auto &arguments : cases) {
    SCOPED_TRACE(arguments.front());
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, options, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(KarvelSimOptions, HelpWinsAnywhere) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--cpu", "label=A", "--help"},
      {"--bogus", "--help"},
  };
  for (const auto &arguments : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(arguments, options, error));
    EXPECT_TRUE(options.help);
  }
}

TEST(KarvelSimOptions, UsageExplainsEveryOptionAndKey) {
  const std::string usage = KarvelSim::Usage();
  for (const char *word :
       {"--cpu", "--no-events", "--help", "label=", "id=", "procid=",
        "proctype=", "type=", "rev=", "sim=", "nocpuinfo=", "hang=", "0x21C80",
        "8716", "SIGINT", "SIGTERM", "trace_client_config.txt"})
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
}

} // namespace
