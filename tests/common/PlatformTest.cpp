// SPDX-License-Identifier: MIT
// The platform layer as every platform provides it.
#include "Environment.h"
#include "TestSupport.h"

#include "common/Platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <optional>

namespace {

namespace Platform = Karvel::Platform;

TEST(CommonPlatform, EnvironmentIsSetReplacedAndRemoved) {
  Platform::PutEnvironment("KARVEL_PLATFORM_PROBE=one");
  ASSERT_NE(Platform::GetEnvironment("KARVEL_PLATFORM_PROBE"), nullptr);
  EXPECT_STREQ(Platform::GetEnvironment("KARVEL_PLATFORM_PROBE"), "one");
  Platform::PutEnvironment("KARVEL_PLATFORM_PROBE=two=2");
  EXPECT_STREQ(Platform::GetEnvironment("KARVEL_PLATFORM_PROBE"), "two=2");
  Platform::PutEnvironment("KARVEL_PLATFORM_PROBE=");
  EXPECT_EQ(Platform::GetEnvironment("KARVEL_PLATFORM_PROBE"), nullptr);
}

TEST(CommonPlatform, ThreadIdsAreNonZeroAndDistinct) {
  const std::uint64_t here = Platform::CurrentThreadId();
  const std::uint64_t there = std::async(std::launch::async, [] {
                                return Platform::CurrentThreadId();
                              }).get();
  EXPECT_NE(here, 0u);
  EXPECT_NE(there, 0u);
  EXPECT_NE(here, there);
  EXPECT_EQ(Platform::CurrentThreadId(), here);
}

// The log directory is created only after the free-space check, so the
// check must answer for a directory that does not exist yet.
TEST(CommonPlatform, FreeSpaceOfADirectoryNotYetCreated) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  const std::optional<std::uint64_t> here = Platform::FreeDiskBytes(nullptr);
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  EXPECT_TRUE(Platform::FreeDiskBytes("Logs").has_value());
  EXPECT_TRUE(Platform::FreeDiskBytes("Logs/deeper/still").has_value());
  EXPECT_TRUE(Platform::FreeDiskBytes(dir.File("Logs").c_str()).has_value());
}

// Only a plain file is read as a configuration; a missing one is left to
// the reader, which reports it as missing.
TEST(CommonPlatform, SpecialFilesAreToldFromPlainOnes) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  std::ofstream("plain.txt") << "key=value\n";
  Platform::MakeDirectory("folder");
  EXPECT_FALSE(Platform::IsSpecialFile("plain.txt"));
  EXPECT_FALSE(Platform::IsSpecialFile("missing.txt"));
  EXPECT_TRUE(Platform::IsSpecialFile("folder"));
}

// Outside a DLL's detach at process termination, a teardown may always run;
// pinning the calling module changes nothing for the caller.
TEST(CommonPlatform, TeardownIsAllowedWhileTheProcessRuns) {
  Platform::PinModule();
  Platform::PinModule();
  EXPECT_TRUE(Platform::TeardownAllowed());
}

} // namespace
