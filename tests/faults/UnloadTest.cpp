// The library loaded and unloaded again and again by a program that links
// nothing of it, as a plugin host would, with the server role started and
// stopped in each cycle. Under LeakSanitizer, whatever the library keeps
// must go with each unload.
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

constexpr int cycles = 40;

// A host adapter that is never called past publishing: the channel asks for
// its CpuInfo, which it leaves unset, and the added line for its type.
class IdleHost : public Orvo::Mek::Wexen::TargetAdapter {
public:
  void LoadOutFile(const char *) override {}
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **) override {}
  int GetType() override { return 0; }
  int GetSiliconRevision() override { return 0; }
  int MemoryWrite(int *, int, int, unsigned short) override { return -1; }
  int MemoryRead(int *, int, int, unsigned short) override { return -1; }
  int RegisterWrite(int, int) override { return -1; }
  int RegisterRead(int, int *) override { return -1; }
  int GetRegisterId(const char *, int *) override { return -1; }
  int ModifyMemoryMap(int, int) override { return -1; }
  int RequestRegisterRead(int, int,
                          Orvo::Mek::Wexen::RegisterReadCallback) override {
    return -1;
  }
  bool IsSimulator() override { return false; }
  int TargetPause() override { return -1; }
  int TargetResume() override { return -1; }
};

template <class Function> Function *Resolve(void *library, const char *name) {
  return reinterpret_cast<Function *>(::dlsym(library, name));
}

TEST(FaultUnload, LoadPublishWithdrawUnloadCycles) {
  KarvelTest::ScratchDir dir;
  dir.Enter();
  KarvelTest::WriteFile(dir.File("trace_client_config.txt"),
                        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  IdleHost host;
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
