// The raw form of target memory in a file: units in address order, each
// unit little-endian, so that a 32-bit word's bytes appear lowest first.
// karvel dump and restore use it, and karvel-sim --image.
#ifndef KARVEL_TOOLS_COMMON_RAWUNITS_H
#define KARVEL_TOOLS_COMMON_RAWUNITS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KarvelTool {

/// Appends the first `units` units of `words` (units of `unitSize` bytes).
void AppendUnitBytes(const std::vector<int> &words, std::uint32_t units,
                     std::uint32_t unitSize, std::string &bytes);

/// Packs `size` bytes of whole units into `words`, zero-padding the last.
void UnitBytesToWords(const char *bytes, std::size_t size,
                      std::vector<int> &words);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_RAWUNITS_H
