// SPDX-License-Identifier: MIT
// The serving tools' stop signal, in this process: each case runs in a
// process of its own, and the signal is sent to the whole process, as kill
// and a terminal send it.
#include "common/StopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using KarvelTool::StopSignal;

bool Readable(int fd) {
  pollfd entry = {fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(ToolsCommonStopSignal,
     EachStopSignalWakesTheWaitTheDescriptorAndTheAction) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    StopSignal stop;
    std::atomic<int> actions{0};
    stop.OnStop([&actions] { ++actions; });
    EXPECT_FALSE(Readable(stop.Descriptor()));
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    stop.Wait();
    EXPECT_EQ(stop.Count(), 1);
    EXPECT_TRUE(Readable(stop.Descriptor()));
    // The action runs on the handler's thread, just after the count.
    while (actions.load() == 0)
      std::this_thread::yield();
    EXPECT_EQ(actions.load(), 1);
    stop.OnStop(nullptr);
  }
}

TEST(ToolsCommonStopSignal, AnActionSetAfterTheSignalRunsAtOnce) {
  StopSignal stop;
  EXPECT_FALSE(stop.WaitFor(std::chrono::milliseconds(0)));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(stop.WaitFor(std::chrono::seconds(60)));
  int actions = 0;
  stop.OnStop([&actions] { ++actions; });
  EXPECT_EQ(actions, 1);
  stop.OnStop(nullptr);
}

} // namespace
