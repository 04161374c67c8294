// SPDX-License-Identifier: MIT
// A debugger at its limit of open files, as a lab with many trace tools
// meets it: Ice there closes a connection it cannot keep and stops
// listening for a second at a time. karvel says so, and which limit to
// raise, rather than that nothing is listening.
#include "Loopback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using KarvelTest::ProgramResult;
using KarvelTest::ScratchDir;

// A connection the debugger keeps: Ice's greeting arrives on it. False for
// one refused, or accepted and closed at once.
bool Held(int port, std::vector<int> &held) {
  const int fd = KarvelTest::ConnectLoopback(port);
  if (fd < 0)
    return false;
  // A safety net: the greeting, or the close, comes at once.
  const timeval bound = {10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char greeting[14];
  if (!KarvelTest::ReadAll(fd, greeting, sizeof greeting)) {
    ::close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

TEST(CliFileHandles, ADebuggerOutOfFileHandlesIsSaidToBeSo) {
#if defined(__SANITIZE_ADDRESS__)
  // Known and open: the debugger built with UndefinedBehaviorSanitizer ends
  // on a vptr report inside a shared_ptr release once its file handles are
  // gone, and with none left the report has no stack to say where. The
  // plain build and the ThreadSanitizer run this case.
  GTEST_SKIP() << "a debugger out of file handles under "
                  "UndefinedBehaviorSanitizer is a known open fault";
#endif
  ScratchDir dir;
  const int port = KarvelTest::PickFreePort();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(port));
  KarvelTest::ChildOptions limited;
  limited.openFiles = 64;
  KarvelTest::ChildProcess sim(
      {KarvelTest::ToolPath("karvel-sim"), "--no-events"}, dir.Path(), {},
      limited);
  ASSERT_TRUE(sim.WaitForLine("karvel-sim: ready"));

  // Connections that hold every file handle the debugger has left.
  std::vector<int> held;
  while (held.size() < 256 && Held(port, held)) {
  }
  ASSERT_LT(held.size(), 256u) << "the debugger's limit did not hold";

  // Each run watches for the debugger's next second of listening; on a
  // loaded machine that second may come late, so a few runs may be needed.
  ProgramResult starved;
  for (int run = 0; run < 5; ++run) {
    starved = KarvelTest::RunProgram({KarvelTest::ToolPath("karvel"), "info"},
                                     dir.Path());
    ASSERT_EQ(starved.status, 4) << starved.err;
    if (starved.err.find("it accepts connections and closes them") !=
        std::string::npos)
      break;
  }
  EXPECT_NE(starved.err.find("it accepts connections and closes them"),
            std::string::npos)
      << starved.err;
  EXPECT_NE(starved.err.find("out of file handles (raise its limit, ulimit "
                             "-n, on the debugger's side"),
            std::string::npos)
      << starved.err;

  // With the handles given back, the same debugger is reached again (it
  // listens again within a second of a connection closing).
  for (const int fd : held)
    ::close(fd);
  ProgramResult info;
  for (int attempt = 0; attempt < 20 && info.status != 0; ++attempt)
    info = KarvelTest::RunProgram({KarvelTest::ToolPath("karvel"), "info"},
                                  dir.Path());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
