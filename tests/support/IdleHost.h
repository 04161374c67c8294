// A host adapter for tests that only publish and withdraw: no CpuInfo, every
// operation a failure, and nothing recorded.
#ifndef KARVEL_TESTS_SUPPORT_IDLEHOST_H
#define KARVEL_TESTS_SUPPORT_IDLEHOST_H

#include <Karvel/TargetAdapter.h>

namespace KarvelTest {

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

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_IDLEHOST_H
