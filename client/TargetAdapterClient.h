// The trace tool's TargetAdapter: every target operation is a synchronous
// call on the TargetAdapterICE proxy of one published host adapter. A read
// pipelines its type query with the transfer and waits for both.
#ifndef KARVEL_CLIENT_TARGETADAPTERCLIENT_H
#define KARVEL_CLIENT_TARGETADAPTERCLIENT_H

#include "client/CallGate.h"
#include "client/KarvelCpuInfo.h"
#include "common/RecursiveLock.h"

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>
#include <TargetAdapterICE.h>

#include <memory>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterClient : public TargetAdapter {
public:
  /// Reads the CPU description with four remote calls; their Ice exceptions
  /// propagate to the caller. Every remote call passes `gate`, when given.
  explicit TargetAdapterClient(
      std::shared_ptr<TargetAdapterICEPrx> proxy,
      std::shared_ptr<Karvel::CallGate> gate = nullptr);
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

  /// The target type last reported to the caller, through GetType or by a
  /// memory operation that went through. The caller sized its buffer by it,
  /// so a later answer may not make a transfer larger than it does.
  struct ReportedType {
    bool known = false;
    int type = 0;

    /// Whether a transfer of `length` units sized by `answer` fits.
    bool Admits(int answer, int length) const {
      return !known || Karvel::TransferSize(answer, length) <=
                           Karvel::TransferSize(type, length);
    }
    void Note(int answer) {
      known = true;
      type = answer;
    }
  };

private:
  /// Remote GetType: true with the answer in `targetType`, false when Ice
  /// raised. Remembers nothing.
  bool AskType(int &targetType);
  /// Sends GetType and MemoryRead back to back and waits for both replies.
  /// True with the remote status when the type's transfer size is admitted,
  /// after copying at most that many received words into `buffer`; false,
  /// copying nothing, when it is not. Ice exceptions of either call propagate,
  /// and nothing is copied then either.
  bool RemoteRead(const MemoryLocation &location, int length, int *buffer,
                  int &status);

  Karvel::Client::GatedProxy<TargetAdapterICEPrx> proxy;
  KarvelCpuInfo *cpuInfo = nullptr;
  Karvel::RecursiveLock lock;
  ReportedType reported; // under `lock`
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_TARGETADAPTERCLIENT_H
