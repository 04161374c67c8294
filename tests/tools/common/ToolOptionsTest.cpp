// SPDX-License-Identifier: MIT
// The options every tool shares, as the serving tools of tools/common's
// owners show them: the same names, --version, and the one exit-status
// table at the end of --help.
#include "common/ExitCodes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names serve both to find the programs and as the expected text, since each tool must print
// its own name in its version line and its error message.
const char *const Tools[] = {"karvel-sim", "karvel-events"};

TEST(ToolsCommonToolOptions, EveryServingToolTakesTheSharedOptions) {
  KarvelTest::ScratchDir dir;
  for (const char *tool : Tools) {
    // The scratch directory holds no configuration file, so --help and --version must work without
    // one.
    const KarvelTest::ProgramResult help = KarvelTest::RunProgram(
        {KarvelTest::ToolPath(tool), "--help"}, dir.Path());
    EXPECT_EQ(help.status, 0) << tool;
    for (const char *option :
         {"--config FILE", "--connect ENDPOINT", "--version", "--help"})
      EXPECT_NE(help.out.find(option), std::string::npos) << tool << option;
    EXPECT_NE(help.out.find(KarvelTool::ExitCodeTable()), std::string::npos)
        << tool;
    // Help that was asked for is normal output: it goes to stdout with status 0, and stderr stays
    // empty.
    EXPECT_TRUE(help.err.empty()) << tool << ": " << help.err;

    const KarvelTest::ProgramResult version = KarvelTest::RunProgram(
        {KarvelTest::ToolPath(tool), "--version"}, dir.Path());
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.out, std::string(tool) + " " + KARVEL_VERSION + "\n");
  }
}

TEST(ToolsCommonToolOptions, ABadConfigFileIsOneLineWithStatusThree) {
  KarvelTest::ScratchDir dir;
  for (const char *tool : Tools) {
    const KarvelTest::ProgramResult result = KarvelTest::RunProgram(
        {KarvelTest::ToolPath(tool), "--config", dir.File("missing.txt")},
        dir.Path());
    EXPECT_EQ(result.status, KarvelTool::ExitConfiguration) << tool;
    // The whole of stderr is compared, so an extra line fails as well. The path appears as given,
    // followed by the system's text for a missing file.
    EXPECT_EQ(result.err, std::string(tool) + ": cannot read " +
                              dir.File("missing.txt") +
                              ": No such file or directory\n");
    EXPECT_TRUE(result.out.empty()) << tool << ": " << result.out;
  }
}

} // namespace
