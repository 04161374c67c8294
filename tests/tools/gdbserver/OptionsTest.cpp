// SPDX-License-Identifier: MIT
// The ports karvel-gdbserver gives its CPUs, from the command line as a user
// writes it: each its own --cpu port, or the --listen port for the first and
// the port after the previous CPU's for each next.
#include "gdbserver/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolsGdbServerOptions, EachCpuGetsItsOwnPortOrTheOneAfterThePrevious) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int> ports;
  };
  const Case cases[] = {
      {{}, {2159}},
      {{"--cpu", "CPU_1", "--cpu", "CPU_2"}, {2159, 2160}},
      {{"--listen", "127.0.0.1:4000", "--cpu", "A", "--cpu", "B", "--cpu", "C"},
       {4000, 4001, 4002}},
      // After an explicit port, the next CPU takes the port after it.
      {{"--cpu", "A:3333", "--cpu", "B"}, {3333, 3334}},
      {{"--cpu", "A", "--cpu", "B:5000", "--cpu", "C"}, {2159, 5000, 5001}},
      {{"--cpu", "A:3334", "--cpu", "B:3333"}, {3334, 3333}},
      // 0 picks a free port for its CPU and each after it.
      {{"--listen", ":0", "--cpu", "A", "--cpu", "B"}, {0, 0}},
      {{"--cpu", "A:0", "--cpu", "B", "--cpu", "C:7000"}, {0, 0, 7000}},
  };
  for (const Case &c : cases) {
    KarvelGdb::Options options;
    ASSERT_EQ(KarvelGdb::ParseOptions(c.arguments, options), -1);
    EXPECT_EQ(options.Ports(), c.ports)
        << ::testing::PrintToString(c.arguments);
  }
}

} // namespace
