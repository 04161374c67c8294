// The trace tool's TargetAdapter: every target operation is a synchronous
// call on the TargetAdapterICE proxy of one published host adapter.
#ifndef KARVEL_CLIENT_TARGETADAPTERCLIENT_H
#define KARVEL_CLIENT_TARGETADAPTERCLIENT_H

#include "client/CallGate.h"
#include "client/KarvelCpuInfo.h"
#include "common/RecursiveLock.h"

#include <Karvel/TargetAdapter.h>
#include <TargetAdapterICE.h>

#include <cstddef>
#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterClient : public TargetAdapter {
public:
  /// Reads the CPU description with four remote calls; their Ice exceptions
  /// propagate to the caller.
  explicit TargetAdapterClient(std::shared_ptr<TargetAdapterICEPrx> proxy);
  ~TargetAdapterClient() override;

  void LoadOutFile(const char *fileName) override;
  void GetCpuInfo(CpuInfo **out) override;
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
                          RegisterReadCallback callback) override;
  bool IsSimulator() override;
  int TargetPause() override;
  int TargetResume() override;

private:
  /// Remote MemoryRead that copies at most `room` received words into
  /// `buffer`; Ice exceptions propagate.
  int RemoteRead(const MemoryLocation &location, int length, int *buffer,
                 std::size_t room);

  Karvel::Client::GatedProxy<TargetAdapterICEPrx> proxy;
  KarvelCpuInfo *cpuInfo = nullptr;
  Karvel::RecursiveLock lock;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_TARGETADAPTERCLIENT_H
