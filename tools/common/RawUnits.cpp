#include "RawUnits.h"

#include <algorithm>

namespace KarvelTool {

void AppendUnitBytes(const std::vector<int> &words, std::uint32_t units,
                     std::uint32_t unitSize, std::string &bytes) {
  const std::uint64_t count = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(units) * unitSize, words.size() * 4ull);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto word = static_cast<std::uint32_t>(words[i / 4]);
    bytes += static_cast<char>((word >> (8 * (i % 4))) & 0xFF);
  }
}

void UnitBytesToWords(const char *bytes, std::size_t size,
                      std::vector<int> &words) {
  std::fill(words.begin(), words.end(), 0);
  for (std::size_t i = 0; i < size && i / 4 < words.size(); ++i) {
    const std::uint32_t byte = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t word =
        static_cast<std::uint32_t>(words[i / 4]) | byte << (8 * (i % 4));
    words[i / 4] = static_cast<int>(word);
  }
}

} // namespace KarvelTool
