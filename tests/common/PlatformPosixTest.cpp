// SPDX-License-Identifier: MIT
// What only the POSIX layer promises.
#include "common/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(CommonPlatformPosix, JoinsWithASlash) {
  EXPECT_EQ(Karvel::Platform::JoinPath("Logs", "t.txt"), "Logs/t.txt");
}

// A FIFO that nobody writes would block a reader's open for ever.
TEST(CommonPlatformPosix, AFifoIsASpecialFile) {
  KarvelTest::ScratchDir dir;
  ASSERT_EQ(0, ::mkfifo(dir.File("fifo").c_str(), 0600));
  EXPECT_TRUE(Karvel::Platform::IsSpecialFile(dir.File("fifo").c_str()));
}

} // namespace
