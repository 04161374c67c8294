// SPDX-License-Identifier: MIT
// The client's CPU description, read once from the remote adapter and served
// locally without remote calls.
#ifndef KARVEL_CLIENT_KARVELCPUINFO_H
#define KARVEL_CLIENT_KARVELCPUINFO_H

#include <Karvel/TargetAdapter.h>

#include <cstdint>
#include <string>

namespace Orvo {
namespace Mek {
namespace Wexen {

class KarvelCpuInfo : public CpuInfo {
public:
  KarvelCpuInfo(int idHigh, int idMiddle, int idLow, int siliconRevision,
                bool simulator, std::string label);
  ~KarvelCpuInfo() override = default;

  int GetProcessorID() override;
  int GetProcessorType() override;
  int GetLabel(char *buffer, std::uint32_t size) override;

  int SiliconRevision() const { return siliconRevision; }
  bool Simulator() const { return simulator; }

  /// The processor type a remote CPU's id stands for: the middle field,
  /// shifted and written in hex, read back as decimal, plus the low field.
  static int DeriveProcessorType(int idMiddle, int idLow);

private:
  int idHigh;
  int idMiddle;
  int idLow;
  int processorType;
  int siliconRevision;
  bool simulator;
  std::string label;
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_KARVELCPUINFO_H
