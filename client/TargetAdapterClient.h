// SPDX-License-Identifier: MIT
// The trace tool's TargetAdapter: every target operation is a synchronous
// call on the TargetAdapterICE proxy of one published host adapter. A read
// pipelines its type query with the transfer and waits for both.
#ifndef KARVEL_CLIENT_TARGETADAPTERCLIENT_H
#define KARVEL_CLIENT_TARGETADAPTERCLIENT_H

#include "client/GatedProxy.h"
#include "client/KarvelCpuInfo.h"
#include "client/ReportedType.h"
#include "client/TypedMemoryClient.h"
#include "common/RecursiveLock.h"

#include <Karvel/TargetAdapter.h>
#include <Karvel/TargetRules.h>
#include <TargetAdapterICE.h>

#include <memory>
#include <optional>
#include <string>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterClient : public TargetAdapter {
public:
  /// What a client reads of its CPU once, at its creation.
  struct Description {
    int processorId = 0;
    int siliconRevision = 0;
    bool simulator = false;
    std::string label;
  };

  /// Takes the CPU description as `known`, when the lookup brought it;
  /// otherwise reads it in one call through the typed facet, or, when the
  /// server has none, with the four remote calls sent together; their Ice
  /// exceptions propagate to the caller. Every remote call passes `gate`,
  /// when given.
  explicit TargetAdapterClient(std::shared_ptr<TargetAdapterICEPrx> proxy,
                               std::shared_ptr<Karvel::CallGate> gate = nullptr,
                               std::optional<Description> known = std::nullopt);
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

  using ReportedType = Orvo::Mek::Wexen::ReportedType;

private:
  /// Remote GetType: true with the answer in `targetType`, false when Ice
  /// raised. Remembers nothing.
  bool AskType(int &targetType);
  void DescribeByFourRequests(int &processorId, int &siliconRevision,
                              bool &simulator, std::string &label);
  /// The write's lines; the status, or -1 with the exception line when
  /// there is none.
  static int LogWrite(int address, short page, int length, const int *buffer,
                      std::optional<int> status);
  /// Sends GetType and MemoryRead back to back and waits for both replies.
  /// True with the remote status when the type's transfer size is admitted,
  /// after copying at most that many received words into `buffer`; false,
  /// copying nothing, when it is not. Ice exceptions of either call propagate,
  /// and nothing is copied then either.
  bool RemoteRead(const MemoryLocation &location, int length, int *buffer,
                  int &status);

  Karvel::Client::GatedProxy<TargetAdapterICEPrx> proxy;
  TypedMemoryClient typed; // under `lock`, but for the description
  std::unique_ptr<KarvelCpuInfo> cpuInfo;
  Karvel::RecursiveLock lock;
  ReportedType reported; // under `lock`
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_TARGETADAPTERCLIENT_H
