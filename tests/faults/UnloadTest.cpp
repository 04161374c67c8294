// SPDX-License-Identifier: MIT
// The library loaded and unloaded by a program that links nothing of it, as
// a plugin host would: again and again with the server role used in each
// cycle (under LeakSanitizer nothing leaks), and once while a remote call is
// inside the host, which then returns into the library.
#include "FakeHost.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <future>
#include <memory>
#include <string>

namespace {

constexpr int cycles = 40;

template <class Function> Function *Resolve(void *library, const char *name) {
  return reinterpret_cast<Function *>(::dlsym(library, name));
}

TEST(FaultUnload, LoadPublishWithdrawUnloadCycles) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  KarvelTest::FakeHost host(KarvelTest::HostAnswers::Idle());
  for (int cycle = 0; cycle < cycles; ++cycle) {
    void *library = ::dlopen(KARVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    auto add =
        Resolve<decltype(SrvAddTargetAdapter)>(library, "SrvAddTargetAdapter");
    auto remove = Resolve<decltype(SrvRemoveTargetAdapter)>(
        library, "SrvRemoveTargetAdapter");
    ASSERT_TRUE(add && remove);
    EXPECT_EQ(0, add(1, &host)) << "cycle " << cycle;
    EXPECT_EQ(0, remove(&host)) << "cycle " << cycle;
    EXPECT_EQ(0, ::dlclose(library));
  }
}

using KarvelTest::ChildLink;
using KarvelTest::ForkedChild;
using Orvo::Mek::Wexen::TargetAdapter;

void *Load() { return ::dlopen(KARVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }

// A debugger that unloads the library while a trace tool's TargetPause is
// inside its host, then lets that call return.
int UnloadingDebugger(ChildLink &link) {
  void *library = Load();
  auto add =
      Resolve<decltype(SrvAddTargetAdapter)>(library, "SrvAddTargetAdapter");
  if (!add)
    return 1;
  static auto *host = new KarvelTest::FakeHost(KarvelTest::Labelled("CPU_U"));
  static auto *release = new std::promise<void>;
  std::shared_future<void> released = release->get_future().share();
  host->SetHook([&link, released](const std::string &operation, bool enter) {
    if (!enter || operation != "TargetPause")
      return;
    link.Send("inside");
    released.wait();
  });
  if (add(1, host) != 0)
    return 2;
  link.Send("published");
  std::string command;
  link.Receive(command);
  if (::dlclose(library) != 0)
    return 3;
  release->set_value();
  link.Send("unloaded");
  link.Receive(command);
  return 0;
}

int PausingTool(ChildLink &link) {
  void *library = Load();
  auto create =
      Resolve<decltype(NewTargetAdapter)>(library, "NewTargetAdapter");
  TargetAdapter *client = nullptr;
  if (!create || create("CPU_U", &client) != 0 || !client)
    return 1;
  link.Send("paused " + std::to_string(client->TargetPause()));
  std::string command;
  link.Receive(command);
  auto release =
      Resolve<decltype(FreeTargetAdapter)>(library, "FreeTargetAdapter");
  if (release)
    release(client);
  return 0;
}

// From its first export on, the library stays loaded: the host call returns
// into mapped code, and the debugger goes on to its own exit.
TEST(FaultUnload, UnloadDuringAHostCallKeepsTheLibraryMapped) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::ConfigBuilder()
                            .Factory(KarvelTest::PickFreePort())
                            .ServerThreads(4));
  ForkedChild debugger(UnloadingDebugger);
  ASSERT_TRUE(debugger.WaitForLine("published"));
  ForkedChild tool(PausingTool);
  ASSERT_TRUE(debugger.WaitForLine("inside"));
  debugger.Send("unload");
  ASSERT_TRUE(debugger.WaitForLine("unloaded"));
  std::string paused;
  EXPECT_TRUE(tool.WaitForLine("paused", &paused));
  EXPECT_EQ("paused 13", paused) << "the host call's answer was lost";
  debugger.Send("exit");
  EXPECT_EQ(0, debugger.WaitForEnd(std::chrono::seconds(30)));
  tool.Send("exit");
  EXPECT_EQ(0, tool.WaitForEnd(std::chrono::seconds(30)));
}

} // namespace
