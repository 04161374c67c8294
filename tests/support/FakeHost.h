// SPDX-License-Identifier: MIT
// The one host double: a TargetAdapter and CpuInfo that answer plainly with
// values a test chooses per operation (a failing answer fails a call), or pass
// every call on to another host, and record every call made into them as
// text. A hook runs at the entry and exit of every host operation so that a
// test can hold a call inside the host or check what else is running at that
// moment. Presets give the usual hosts: without CPU info, failing everything,
// idle, failing chosen operations. Written against the public header alone.
#ifndef KARVEL_TESTS_SUPPORT_FAKEHOST_H
#define KARVEL_TESTS_SUPPORT_FAKEHOST_H

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KarvelTest {

/// What the fake answers. Distinct values so that a test sees which one
/// travelled where.
struct HostAnswers {
  // CpuInfo.
  int processorId = 0x21C80;
  int processorType = 8716; // family 87: two bytes per unit
  std::string label = "CPU_A";
  int labelResult = 0;
  /// Writes the label even when it does not fit the buffer, without a NUL.
  bool labelOverrun = false;
  // TargetAdapter.
  int targetType = 9321;
  int siliconRevision = 3;
  int memoryWriteResult = 0;
  int memoryReadResult = 0;
  /// Words MemoryRead puts into the buffer, as far as it has room.
  std::vector<int> readWords = {0x11A1, 0x22A2, 0x33A3, 0x44A4};
  int registerId = 7;
  int registerIdResult = 0;
  int registerWriteResult = 11;
  int registerValue = 0x1234;
  bool registerReadWrites = true;
  int registerReadResult = 0;
  int modifyMemoryMapResult = 12;
  bool simulator = true;
  int pauseResult = 13;
  int resumeResult = 14;
  /// GetCpuInfo leaves the caller's pointer untouched.
  bool noCpuInfo = false;
  /// TargetPause throws instead of answering.
  bool pauseThrows = false;
  /// MemoryWrite and RegisterWrite keep what they are given, and MemoryRead
  /// and RegisterRead answer with it (0 where nothing was written) instead of
  /// readWords and registerValue.
  bool keepsWrites = false;
  /// Calls(), Transfers() and RegisterLookups() record every call; a host
  /// under load may only count them.
  bool recordsCalls = true;
  /// MemoryRead fills each word it has room for with the address of its
  /// first unit, instead of readWords.
  bool readsAddresses = false;
  /// Memory calls of more units than this answer -1, as a debugger whose
  /// message limit is lower than its client's does.
  std::optional<int> largestTransfer;
  /// Memory calls whose units include this address answer -1.
  std::optional<int> failAt;
  /// Every operation passes on to this host once recorded (the failures
  /// above still apply); GetCpuInfo gives its CpuInfo.
  Orvo::Mek::Wexen::TargetAdapter *forwardTo = nullptr;

  /// Presets. The default answers, but GetCpuInfo leaves the caller's
  /// pointer untouched.
  static HostAnswers WithoutCpuInfo();
  /// Every operation that answers a status answers `status`, and GetType,
  /// GetSiliconRevision and IsSimulator answer 0 and false.
  static HostAnswers Failing(int status = -1);
  /// A host for tests that only publish and withdraw: no CpuInfo, every
  /// operation a failure, nothing recorded.
  static HostAnswers Idle();
  /// One CPU of type 8716 (two-byte units), labelled `label`, whose
  /// operations answer 0 but those named in `statuses`, with the status
  /// given: write, read, regid, regwrite, regread, map, pause, resume, and
  /// "largest" for largestTransfer. MemoryRead gives addresses.
  static HostAnswers
  FailingOperations(const std::string &label,
                    const std::map<std::string, int> &statuses);
  /// Passes every call on to `inner`, with its processor type for the
  /// recorded buffers.
  static HostAnswers ForwardingTo(Orvo::Mek::Wexen::TargetAdapter &inner);
};

class FakeHost;

class FakeCpuInfo : public Orvo::Mek::Wexen::CpuInfo {
public:
  explicit FakeCpuInfo(FakeHost &host) : host(host) {}
  int GetProcessorID() override;
  int GetProcessorType() override;
  int GetLabel(char *buffer, std::uint32_t size) override;

private:
  FakeHost &host;
};

class FakeHost : public Orvo::Mek::Wexen::TargetAdapter {
public:
  /// Runs at the entry ("enter") and exit ("leave") of every host operation,
  /// with the operation's name, outside the recorder's own lock.
  using Hook = std::function<void(const std::string &operation, bool enter)>;
  /// Runs at the entry of every host operation, before the Hook, with the
  /// call's text as Calls() records it (recorded or not).
  using CallHook = std::function<void(const std::string &call)>;

  explicit FakeHost(HostAnswers answers = {});
  ~FakeHost() override;

  void LoadOutFile(const char *fileName) override;
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override;
  int GetType() override;
  int GetSiliconRevision() override;
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override;
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override;
  int RegisterWrite(int registerId, int value) override;
  int RegisterRead(int registerId, int *value) override;
  int GetRegisterId(const char *registerName, int *registerId) override;
  int ModifyMemoryMap(int first, int second) override;
  int RequestRegisterRead(int registerId, int context,
                          Orvo::Mek::Wexen::RegisterReadCallback) override;
  bool IsSimulator() override;
  int TargetPause() override;
  int TargetResume() override;

  /// One memory call: its direction, first unit and length in units.
  struct Transfer {
    bool write;
    int address;
    int length;
    bool operator==(const Transfer &other) const {
      return write == other.write && address == other.address &&
             length == other.length;
    }
  };

  /// Every call so far, in order, e.g. "RegisterWrite(7,0xcafe)".
  std::vector<std::string> Calls() const;
  void ClearCalls();
  /// Every memory call so far, in order; ClearCalls() clears them too.
  std::vector<Transfer> Transfers() const;
  /// The names GetRegisterId was asked for, in order.
  std::vector<std::string> RegisterLookups() const;
  void SetHook(Hook hook);
  void SetCallHook(CallHook hook);

  HostAnswers answers;
  /// Runs when the host object is destroyed, through whichever pointer.
  std::function<void()> onDestruction;

private:
  friend class FakeCpuInfo;

  // Records `call` and runs the hook around `body`.
  template <class Body> auto Run(const std::string &call, Body body);
  void Record(const std::string &call);
  // Records a memory call; true when it is to fail.
  bool RecordTransfer(bool write, int address, int length);
  void RunHook(const std::string &operation, bool enter);
  /// Words of the host's buffer for `length` units, by its processor type.
  std::uint32_t BufferWords(int length) const;

  FakeCpuInfo cpuInfo;
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Transfer> transfers;
  std::vector<std::string> lookups;
  Hook hook;
  CallHook callHook;
  // What a host that keeps its writes holds: the words written by page and
  // address (index i is the i-th word of a transfer there), and registers.
  std::mutex writesMutex;
  std::map<std::pair<unsigned short, int>, std::vector<int>> memory;
  std::map<int, int> registers;
};

/// Default answers but for the CPU's label.
inline HostAnswers Labelled(const std::string &label) {
  HostAnswers answers;
  answers.label = label;
  return answers;
}

/// A host's event receiver that does nothing: a value to preset a pointer
/// with, to see whether the library wrote it.
class FakeEvent : public Orvo::Mek::Wexen::TargetAdapterEvent {
public:
  void OnTargetStateChange(int) override {}
  void OnFileDownload(const char *) override {}
  void OnNotify() override {}
  void OnNotifyValue(int) override {}
};

/// "0x" and lowercase hex digits of the 32 bits of `value`.
std::string Hex(int value);
/// "[0x1,0x2]" for up to eight words, else "<n words, m non-zero>".
std::string WordsText(const int *words, std::size_t count);
std::string WordsText(const std::vector<int> &words);

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_FAKEHOST_H
