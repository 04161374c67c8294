// SPDX-License-Identifier: MIT
// Host interfaces of Karvel: the abstract classes a debugger or a trace tool
// exchanges with the library. The slot order, the position of each virtual
// destructor and the argument and result types are a binary contract with
// hosts compiled elsewhere: do not reorder, insert or change anything here.
#ifndef KARVEL_TARGETADAPTER_H
#define KARVEL_TARGETADAPTER_H

#include <cstdint>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// Receives the outcome of TargetAdapter::RequestRegisterRead:
/// the register value (0 when none was read), the caller's context, and the
/// status of the read.
typedef void (*RegisterReadCallback)(int value, int context, int status);

/// Description of one CPU: packed processor id, processor type and label.
///
/// The CpuInfo of an adapter from NewTargetAdapter is read from the debugger
/// once, when the adapter is made, and costs no remote call afterwards. Its
/// processor type is not asked of the debugger: the client derives it from
/// the processor id's middle and low fields (middle 0x87 and low 16 give
/// 8716), so a debugger must report an id and a type that agree.
class CpuInfo {
public:
  /// Packed id: bits 22-31 high field, 10-21 middle, 3-9 low.
  virtual int GetProcessorID() = 0;
  virtual int GetProcessorType() = 0;
  /// Copies the label and its NUL when `size` is at least its length + 1 and
  /// returns 0; otherwise copies nothing and returns -1.
  virtual int GetLabel(char *buffer, std::uint32_t size) = 0;
  virtual ~CpuInfo() {}
};

/// Access to one target CPU. Status results: 0 success, anything else failure.
///
/// In a debugger, the library calls a published adapter and its CpuInfo on
/// its Ice dispatch threads, not on the thread that published it. Calls on
/// one adapter never overlap: the library holds that adapter's lock around
/// each. The one exception is the CpuInfo::GetProcessorType that sizes a
/// memory transfer, asked before the lock is taken, so it must be safe to
/// call at any time (a constant is). Different adapters may be called at the
/// same time. A call that blocks holds its dispatch thread; the adapter's
/// other calls wait for it without one, up to the number the configuration
/// key Karvel.Server.WaitingCallsPerCpu allows (32), and are answered -1 at
/// once beyond it. SrvAddTargetAdapter asks the new adapter for its
/// description (GetProcessorID, GetSiliconRevision, IsSimulator, GetLabel)
/// on the publishing thread. A lookup by label takes the label the adapter
/// reported last (then, or at any later read) and never waits for it: it is
/// asked again only while no call holds the adapter.
class TargetAdapter {
public:
  virtual void LoadOutFile(const char *fileName) = 0;
  /// Stores the adapter's CpuInfo through `out`; leaves it untouched if none.
  virtual void GetCpuInfo(CpuInfo **out) = 0;
  virtual int GetType() = 0;
  virtual int GetSiliconRevision() = 0;
  /// `buffer` holds TransferSize(length) / 4 words and is only read.
  virtual int MemoryWrite(int *buffer, int address, int length,
                          unsigned short page) = 0;
  /// `buffer` has room for TransferSize(length) / 4 words.
  virtual int MemoryRead(int *buffer, int address, int length,
                         unsigned short page) = 0;
  virtual int RegisterWrite(int registerId, int value) = 0;
  virtual int RegisterRead(int registerId, int *value) = 0;
  virtual int GetRegisterId(const char *registerName, int *registerId) = 0;
  virtual int ModifyMemoryMap(int first, int second) = 0;
  /// Reads a register and reports through `callback` (may be null) before
  /// returning the read's status.
  virtual int RequestRegisterRead(int registerId, int context,
                                  RegisterReadCallback callback) = 0;
  virtual bool IsSimulator() = 0;
  virtual int TargetPause() = 0;
  virtual int TargetResume() = 0;
  virtual ~TargetAdapter() {}
};

/// Receiver of target events; the library's receiver forwards them to the
/// trace tool. Its OnTargetStateChange codes 5 (pre-run) and 6 (run) wait
/// for the trace tool's reply; the other events do not. OnNotify and
/// OnNotifyValue are accepted and not forwarded: they return at once and
/// send nothing.
class TargetAdapterEvent {
public:
  virtual ~TargetAdapterEvent() {}
  virtual void OnTargetStateChange(int code) = 0;
  virtual void OnFileDownload(const char *fileName) = 0;
  virtual void OnNotify() = 0;
  virtual void OnNotifyValue(int value) = 0;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_TARGETADAPTER_H
