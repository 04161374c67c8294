// SPDX-License-Identifier: MIT
// The bridge's broker servant: only its own CPU's halts, breakpoint hits and
// run events reach the server loop, in order, through a descriptor that
// poll() sees readable while any are queued.
#include "gdbserver/StopEvents.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

using KarvelGdb::StopEventBroker;
using KarvelGdb::StopEvents;
using Kind = StopEvents::Kind;

bool Readable(const StopEvents &events) {
  pollfd entry{events.Fd(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(ToolsGdbStopEvents, OnlyTheBridgesCpuGetsThrough) {
  StopEvents events;
  StopEventBroker broker("CPU_1", events);
  const Ice::Current current{};
  EXPECT_FALSE(Readable(events));
  broker.OnTargetHalt("CPU_2", current);
  broker.OnBreakpointHit("CPU_10", current);
  broker.OnTargetRun("cpu_1", current);
  broker.OnChangedPC("CPU_1", current);
  broker.OnConnect("CPU_1", current);
  broker.OnFileDownloadComplete("CPU_1", "a.out", current);
  EXPECT_FALSE(Readable(events));
  EXPECT_TRUE(events.Take().empty());

  broker.OnTargetPreRun("CPU_1", current);
  broker.OnTargetRun("CPU_1", current);
  broker.OnBreakpointHit("CPU_1", current);
  broker.OnTargetHalt("CPU_2", current);
  broker.OnTargetHalt("CPU_1", current);
  EXPECT_TRUE(Readable(events));
  EXPECT_EQ(events.Take(), (std::vector<Kind>{Kind::Running, Kind::Running,
                                              Kind::Stopped, Kind::Stopped}));
  EXPECT_FALSE(Readable(events));
  EXPECT_TRUE(events.Take().empty());
}

// After a resume only what follows the resume's own run events is a stop:
// a halt dispatched before them belongs to an earlier pause.
TEST(ToolsGdbStopEvents, OnlyAStopAfterTheResumesRunEventsEndsTheResume) {
  using KarvelGdb::StoppedAfterResume;
  const std::pair<std::vector<Kind>, bool> cases[] = {
      {{}, false},
      {{Kind::Stopped}, false},
      {{Kind::Stopped, Kind::Running, Kind::Running}, false},
      {{Kind::Running, Kind::Stopped}, true},
      {{Kind::Stopped, Kind::Running, Kind::Stopped}, true},
      {{Kind::Running, Kind::Stopped, Kind::Running}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StoppedAfterResume(c.first), c.second) << c.first.size();
  EXPECT_TRUE(KarvelGdb::AnyStop({Kind::Running, Kind::Stopped}));
  EXPECT_FALSE(KarvelGdb::AnyStop({Kind::Running}));
}

TEST(ToolsGdbStopEvents, EachServedCpuHasItsOwnQueue) {
  StopEvents one;
  StopEvents two;
  StopEventBroker broker({{"CPU_1", &one}, {"CPU_2", &two}});
  const Ice::Current current{};
  broker.OnTargetHalt("CPU_2", current);
  broker.OnTargetRun("CPU_1", current);
  broker.OnTargetHalt("CPU_3", current);
  EXPECT_EQ(one.Take(), std::vector<Kind>{Kind::Running});
  EXPECT_EQ(two.Take(), std::vector<Kind>{Kind::Stopped});
}

} // namespace
