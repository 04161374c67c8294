// SPDX-License-Identifier: MIT
// Makes the compiler lay out the tables of the three host classes, and of
// the library's MSVC-layout receiver, for check_vtable_layouts.py: one
// implementation of each, constructed, so that every table is emitted.
#include <Karvel/TargetAdapter.h>

#include "events/MsvcReceiverView.h"

struct Info : Orvo::Mek::Wexen::CpuInfo {
  int GetProcessorID() override { return 0; }
  int GetProcessorType() override { return 0; }
  int GetLabel(char *, std::uint32_t) override { return 0; }
};

struct Adapter : Orvo::Mek::Wexen::TargetAdapter {
  void LoadOutFile(const char *) override {}
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **) override {}
  int GetType() override { return 0; }
  int GetSiliconRevision() override { return 0; }
  int MemoryWrite(int *, int, int, unsigned short) override { return 0; }
  int MemoryRead(int *, int, int, unsigned short) override { return 0; }
  int RegisterWrite(int, int) override { return 0; }
  int RegisterRead(int, int *) override { return 0; }
  int GetRegisterId(const char *, int *) override { return 0; }
  int ModifyMemoryMap(int, int) override { return 0; }
  int RequestRegisterRead(int, int,
                          Orvo::Mek::Wexen::RegisterReadCallback) override {
    return 0;
  }
  bool IsSimulator() override { return false; }
  int TargetPause() override { return 0; }
  int TargetResume() override { return 0; }
};

struct Event : Orvo::Mek::Wexen::TargetAdapterEvent {
  void OnTargetStateChange(int) override {}
  void OnFileDownload(const char *) override {}
  void OnNotify() override {}
  void OnNotifyValue(int) override {}
};

void *MakeAll() {
  static Info info;
  static Adapter adapter;
  static Event event;
  static Karvel::Events::MsvcReceiverView view(event);
  static void *all[] = {&info, &adapter, &event, &view};
  return all;
}
