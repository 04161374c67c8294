// A TargetAdapter that passes every call to another one and records the
// memory transfers and register-id lookups on the way, failing transfers that
// touch a chosen unit address. For tests of code that drives a CPU, such as
// the gdb bridge's memory mapping, over a real (simulated) CPU.
#ifndef KARVEL_TESTS_RECORDINGADAPTER_H
#define KARVEL_TESTS_RECORDINGADAPTER_H

#include <Karvel/TargetAdapter.h>

#include <string>
#include <vector>

namespace KarvelTest {

class RecordingAdapter : public Orvo::Mek::Wexen::TargetAdapter {
public:
  struct Transfer {
    bool write;
    int address;
    int length;
    bool operator==(const Transfer &other) const {
      return write == other.write && address == other.address &&
             length == other.length;
    }
  };

  explicit RecordingAdapter(Orvo::Mek::Wexen::TargetAdapter &inner)
      : inner(inner) {}

  /// Transfers whose units include `address` fail with -1 from now on.
  void FailAt(int address) {
    failing = true;
    failAddress = address;
  }

  std::vector<Transfer> transfers;
  std::vector<std::string> lookups;

  void LoadOutFile(const char *fileName) override {
    inner.LoadOutFile(fileName);
  }
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override {
    inner.GetCpuInfo(out);
  }
  int GetType() override { return inner.GetType(); }
  int GetSiliconRevision() override { return inner.GetSiliconRevision(); }
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override {
    transfers.push_back({true, address, length});
    if (Fails(address, length))
      return -1;
    return inner.MemoryWrite(buffer, address, length, page);
  }
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override {
    transfers.push_back({false, address, length});
    if (Fails(address, length))
      return -1;
    return inner.MemoryRead(buffer, address, length, page);
  }
  int RegisterWrite(int registerId, int value) override {
    return inner.RegisterWrite(registerId, value);
  }
  int RegisterRead(int registerId, int *value) override {
    return inner.RegisterRead(registerId, value);
  }
  int GetRegisterId(const char *registerName, int *registerId) override {
    lookups.push_back(registerName ? registerName : "(null)");
    return inner.GetRegisterId(registerName, registerId);
  }
  int ModifyMemoryMap(int first, int second) override {
    return inner.ModifyMemoryMap(first, second);
  }
  int RequestRegisterRead(
      int registerId, int context,
      Orvo::Mek::Wexen::RegisterReadCallback callback) override {
    return inner.RequestRegisterRead(registerId, context, callback);
  }
  bool IsSimulator() override { return inner.IsSimulator(); }
  int TargetPause() override { return inner.TargetPause(); }
  int TargetResume() override { return inner.TargetResume(); }

private:
  bool Fails(int address, int length) const {
    const auto first = static_cast<unsigned>(address);
    const auto fail = static_cast<unsigned>(failAddress);
    return failing && fail >= first &&
           fail - first < static_cast<unsigned>(length);
  }

  Orvo::Mek::Wexen::TargetAdapter &inner;
  bool failing = false;
  int failAddress = 0;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_RECORDINGADAPTER_H
