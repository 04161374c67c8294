// Host classes as a debugger built elsewhere would write them: against the
// public header alone. Every operation is marked override, so a signature
// that drifts from the header fails to compile here.
#ifndef KARVEL_TESTS_BOUNDARY_HOSTFAKES_H
#define KARVEL_TESTS_BOUNDARY_HOSTFAKES_H

#include <Karvel/Karvel.h>

#include <type_traits>

namespace KarvelTest {

namespace Wexen = Orvo::Mek::Wexen;

// The binary contract: a table pointer and nothing else in each object.
static_assert(sizeof(Wexen::TargetAdapter) == sizeof(void *), "data member");
static_assert(sizeof(Wexen::CpuInfo) == sizeof(void *), "data member");
static_assert(sizeof(Wexen::TargetAdapterEvent) == sizeof(void *),
              "data member");
static_assert(std::is_abstract<Wexen::TargetAdapter>::value &&
                  std::is_abstract<Wexen::CpuInfo>::value &&
                  std::is_abstract<Wexen::TargetAdapterEvent>::value,
              "hosts implement the operations");
static_assert(std::has_virtual_destructor<Wexen::TargetAdapter>::value &&
                  std::has_virtual_destructor<Wexen::CpuInfo>::value &&
                  std::has_virtual_destructor<Wexen::TargetAdapterEvent>::value,
              "destroyed through base pointers");

class HostCpuInfo final : public Wexen::CpuInfo {
public:
  int GetProcessorID() override { return 0; }
  int GetProcessorType() override { return 8700; }
  int GetLabel(char *buffer, std::uint32_t size) override {
    if (size < 1)
      return -1;
    buffer[0] = '\0';
    return 0;
  }
};

/// Counts every call the library makes into it, and reports its destruction.
class HostAdapter final : public Wexen::TargetAdapter {
public:
  explicit HostAdapter(bool *destroyed = nullptr) : destroyed(destroyed) {}
  ~HostAdapter() override {
    if (destroyed)
      *destroyed = true;
  }
  int calls = 0;

  void LoadOutFile(const char *) override { ++calls; }
  void GetCpuInfo(Wexen::CpuInfo **out) override {
    ++calls;
    *out = &cpu;
  }
  int GetType() override { return Count(8700); }
  int GetSiliconRevision() override { return Count(1); }
  int MemoryWrite(int *, int, int, unsigned short) override { return Count(0); }
  int MemoryRead(int *, int, int, unsigned short) override { return Count(0); }
  int RegisterWrite(int, int) override { return Count(0); }
  int RegisterRead(int, int *value) override {
    *value = 0;
    return Count(0);
  }
  int GetRegisterId(const char *, int *id) override {
    *id = 0;
    return Count(0);
  }
  int ModifyMemoryMap(int, int) override { return Count(0); }
  int RequestRegisterRead(int, int context,
                          Wexen::RegisterReadCallback callback) override {
    ++calls;
    if (callback)
      callback(0, context, 0);
    return 0;
  }
  bool IsSimulator() override { return Count(true); }
  int TargetPause() override { return Count(0); }
  int TargetResume() override { return Count(0); }

private:
  template <typename T> T Count(T result) {
    ++calls;
    return result;
  }

  bool *destroyed;
  HostCpuInfo cpu;
};

class HostEvent final : public Wexen::TargetAdapterEvent {
public:
  void OnTargetStateChange(int) override {}
  void OnFileDownload(const char *) override {}
  void OnNotify() override {}
  void OnNotifyValue(int) override {}
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_BOUNDARY_HOSTFAKES_H
