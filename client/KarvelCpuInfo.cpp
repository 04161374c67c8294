// SPDX-License-Identifier: MIT
#include "client/KarvelCpuInfo.h"

#include <Karvel/TargetRules.h>

#include <cctype>
#include <cstdio>

namespace Orvo {
namespace Mek {
namespace Wexen {

KarvelCpuInfo::KarvelCpuInfo(int idHigh, int idMiddle, int idLow,
                             int siliconRevision, bool simulator,
                             std::string label)
    : idHigh(idHigh), idMiddle(idMiddle), idLow(idLow),
      processorType(DeriveProcessorType(idMiddle, idLow)),
      siliconRevision(siliconRevision), simulator(simulator),
      label(std::move(label)) {}

int KarvelCpuInfo::DeriveProcessorType(int idMiddle, int idLow) {
  const unsigned shifted = static_cast<unsigned>(idMiddle)
                           << (idMiddle >= 16 ? 8 : 12);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", shifted);
  // Leading decimal digits only; at most 8 hex digits fit an int.
  int number = 0;
  for (const char *digit = hex;
       std::isdigit(static_cast<unsigned char>(*digit)); ++digit)
    number = number * 10 + (*digit - '0');
  if (idLow >= 100)
    return number * 10 + idLow;
  return number + idLow;
}

int KarvelCpuInfo::GetProcessorID() {
  return Karvel::RebuildProcessorId({idHigh, idMiddle, idLow});
}

int KarvelCpuInfo::GetProcessorType() { return processorType; }

int KarvelCpuInfo::GetLabel(char *buffer, std::uint32_t size) {
  return Karvel::CopyLabel(label, buffer, size);
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
