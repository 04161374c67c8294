// SPDX-License-Identifier: MIT
// A trace tool in miniature: finds one CPU through the library, writes and
// reads back its memory and a register, pauses and resumes it, frees the
// adapter and returns from main. The test that runs it checks that it ends
// on its own.
#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <cstdio>
#include <vector>

using Orvo::Mek::Wexen::TargetAdapter;

namespace {

int Fail(const char *what) {
  std::printf("trace-tool: failed: %s\n", what);
  std::fflush(stdout);
  return 1;
}

// Four units fill whole words for every unit size, so all words compare.
bool MemoryRoundTrip(TargetAdapter &adapter) {
  constexpr int length = 4;
  const std::size_t words = Karvel::TransferSize(adapter.GetType(), length) / 4;
  std::vector<int> written(words);
  for (std::size_t i = 0; i < words; ++i)
    written[i] = static_cast<int>(0x1F2E3D4Cu + 0x01010101u * i);
  if (adapter.MemoryWrite(written.data(), 0x200, length, 1) != 0)
    return false;
  std::vector<int> read(words, 0);
  if (adapter.MemoryRead(read.data(), 0x200, length, 1) != 0)
    return false;
  return read == written;
}

bool RegisterRoundTrip(TargetAdapter &adapter) {
  int registerId = -1;
  if (adapter.GetRegisterId("R7", &registerId) != 0)
    return false;
  if (adapter.RegisterWrite(registerId, 0xCAFE) != 0)
    return false;
  int value = 0;
  return adapter.RegisterRead(registerId, &value) == 0 && value == 0xCAFE;
}

} // namespace

int main(int argc, char **argv) {
  const char *label = argc > 1 ? argv[1] : "CPU_1";
  TargetAdapter *adapter = nullptr;
  if (NewTargetAdapter(label, &adapter) != 0 || !adapter)
    return Fail("no adapter");
  const bool memory = MemoryRoundTrip(*adapter);
  const bool registers = RegisterRoundTrip(*adapter);
  const bool paused = adapter->TargetPause() == 0;
  const bool resumed = adapter->TargetResume() == 0;
  FreeTargetAdapter(adapter);
  if (!memory)
    return Fail("memory");
  if (!registers)
    return Fail("registers");
  if (!paused || !resumed)
    return Fail("run control");
  std::printf("trace-tool: done\n");
  std::fflush(stdout);
  return 0;
}
