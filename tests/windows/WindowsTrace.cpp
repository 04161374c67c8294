// SPDX-License-Identifier: MIT
// A Windows trace tool in miniature, built with mingw-w64 and linked against
// Karvel.dll: finds the CPU LABEL through the trace_client_config.txt of its
// current directory and works it, printing one line a step:
//
//   windows-trace LABEL ADDRESS WORD...
//
// "info LABEL TYPE REVISION", writes the WORDs at ADDRESS and reads them
// back ("read WORD..." in hex), writes register 2 with the first WORD and
// reads it back ("register VALUE"), pauses and resumes ("pause STATUS",
// "resume STATUS"). Exits 0 when every step succeeded, 1 otherwise, 3 when
// no CPU has the label.
#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

bool failed = false;

void Check(const char *step, int status) {
  std::printf("%s %d\n", step, status);
  if (status != 0)
    failed = true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LABEL ADDRESS WORD...\n", argv[0]);
    return 2;
  }
  TargetAdapter *cpu = nullptr;
  const int found = NewTargetAdapter(argv[1], &cpu);
  if (found != 0 || !cpu) {
    std::printf("no cpu %s (%d)\n", argv[1], found);
    return 3;
  }
  CpuInfo *info = nullptr;
  cpu->GetCpuInfo(&info);
  char label[64] = {};
  if (!info || info->GetLabel(label, sizeof label) != 0)
    failed = true;
  const int type = cpu->GetType();
  std::printf("info %s %d %d\n", label, type, cpu->GetSiliconRevision());

  const int address = static_cast<int>(std::strtoul(argv[2], nullptr, 0));
  std::vector<int> words;
  for (int i = 3; i < argc; ++i)
    words.push_back(static_cast<int>(std::strtoul(argv[i], nullptr, 0)));
  // Whole words: as many units as the words hold.
  const int units = static_cast<int>(words.size() * Karvel::UnitsPerWord(type));
  Check("write", cpu->MemoryWrite(words.data(), address, units, 0));
  std::vector<int> back(Karvel::TransferSize(type, units) / 4);
  const int read = cpu->MemoryRead(back.data(), address, units, 0);
  std::printf("read");
  for (int word : back)
    std::printf(" %08x", static_cast<unsigned>(word));
  std::printf("\n");
  if (read != 0 || back != words)
    failed = true;

  Check("register write", cpu->RegisterWrite(2, words.front()));
  int value = 0;
  Check("register read", cpu->RegisterRead(2, &value));
  std::printf("register %08x\n", static_cast<unsigned>(value));
  if (value != words.front())
    failed = true;
  Check("pause", cpu->TargetPause());
  Check("resume", cpu->TargetResume());
  FreeTargetAdapter(cpu);
  std::fflush(stdout);
  return failed ? 1 : 0;
}
