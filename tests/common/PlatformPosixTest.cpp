// What only the POSIX layer promises.
#include "common/Platform.h"

#include <gtest/gtest.h>

namespace {

TEST(CommonPlatformPosix, JoinsWithASlash) {
  EXPECT_EQ(Karvel::Platform::JoinPath("Logs", "t.txt"), "Logs/t.txt");
}

} // namespace
