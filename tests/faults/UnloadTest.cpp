// SPDX-License-Identifier: MIT
// The library loaded and unloaded again and again by a program that links
// nothing of it, as a plugin host would, with the server role started and
// stopped in each cycle. Under LeakSanitizer, whatever the library keeps
// must go with each unload.
#include "FakeHost.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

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

} // namespace
