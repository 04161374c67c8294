// SPDX-License-Identifier: MIT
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
#include <TypedMemory.h>

#include <memory>
#include <optional>
#include <string>

namespace Orvo {
namespace Mek {
namespace Wexen {

class TargetAdapterClient : public TargetAdapter {
public:
  /// Reads the CPU description in one call through the typed facet, or,
  /// when the server has none, with the four remote calls sent together;
  /// their Ice exceptions propagate to the caller. Every remote call passes
  /// `gate`, when given.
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

  /// The target type last returned to the caller by GetType (its answer, or
  /// 0 when the query failed): the type the caller sizes its buffers by.
  /// Nothing else changes it. A memory operation whose own query answers T
  /// admits its transfer only when TransferSize(T, length) is not larger than
  /// TransferSize(remembered, length); otherwise it returns -1 and moves
  /// nothing. Before any GetType nothing bounds a transfer.
  ///
  ///   told by GetType         operation's query   result
  ///   nothing yet             any T               through, by T
  ///   9316                    9316 or 9716        through
  ///   9316                    1200                through, fewer words
  ///   9316, a read at 1200    9316                through (1200 never told)
  ///   1250                    9316, length 4      -1, nothing moved
  ///   1250                    9316, length 1      through (one word)
  ///   0 (failed query)        9316, length 4      -1, nothing moved
  ///   9316, then 1250         9316                -1 (last told 1250)
  ///
  /// So a type that grew since the caller asked never overruns its buffer,
  /// and a read sized for the type it was last told is never refused. Also
  /// in docs/client-rules.md.
  struct ReportedType {
    bool known = false;
    int type = 0;

    /// Whether a transfer of `length` units sized by `answer` fits.
    bool Admits(int answer, int length) const {
      return !known || Karvel::TransferSize(answer, length) <=
                           Karvel::TransferSize(type, length);
    }
    void Note(int told) {
      known = true;
      type = told;
    }
  };

private:
  /// Remote GetType: true with the answer in `targetType`, false when Ice
  /// raised. Remembers nothing.
  bool AskType(int &targetType);
  /// The description through the typed facet: false, noting that the facet
  /// is missing, when the server has none.
  bool DescribeTyped(int &processorId, int &siliconRevision, bool &simulator,
                     std::string &label);
  void DescribeByFourRequests(int &processorId, int &siliconRevision,
                              bool &simulator, std::string &label);
  /// The read through the server's typed facet, its type query in the same
  /// request, by the rules of RemoteRead. Empty when the server has no such
  /// facet, which the client then remembers and never asks again.
  std::optional<bool> TypedRead(const MemoryLocation &location, int length,
                                int *buffer, int &status);
  /// The write through the typed facet, sized by the type last told the
  /// caller. Empty when the facet is missing, or with `foundType` set when
  /// the server refused it because the type is no longer that one: nothing
  /// was written then. Ice exceptions other than a missing facet propagate.
  std::optional<int> TypedWrite(const MemoryLocation &location, int *buffer,
                                int length, std::optional<int> &foundType);
  /// The write's lines; the status, or -1 with the exception line when
  /// there is none.
  static int LogWrite(int address, short page, int length, const int *buffer,
                      std::optional<int> status);
  /// True once the typed facet's absence was noted (under `lock`).
  bool TypedMissing() const { return !typed || typedMissing; }
  /// Sends GetType and MemoryRead back to back and waits for both replies.
  /// True with the remote status when the type's transfer size is admitted,
  /// after copying at most that many received words into `buffer`; false,
  /// copying nothing, when it is not. Ice exceptions of either call propagate,
  /// and nothing is copied then either.
  bool RemoteRead(const MemoryLocation &location, int length, int *buffer,
                  int &status);

  Karvel::Client::GatedProxy<TargetAdapterICEPrx> proxy;
  Karvel::Client::GatedProxy<TypedMemoryPrx> typed;
  std::unique_ptr<KarvelCpuInfo> cpuInfo;
  Karvel::RecursiveLock lock;
  ReportedType reported;     // under `lock`
  bool typedMissing = false; // under `lock`
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_TARGETADAPTERCLIENT_H
