// SPDX-License-Identifier: MIT
#include "common/RawUnits.h"

#include <algorithm>
#include <cstring>

namespace KarvelTool {
namespace {

// On a little-endian host the image is the words' own memory, and a copy is
// a memcpy (a 16 MiB dump takes half the time of a byte loop).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool HostIsLittleEndian = true;
#elif defined(_WIN32)
constexpr bool HostIsLittleEndian = true;
#else
constexpr bool HostIsLittleEndian = false;
#endif

char ImageByte(const int *words, std::size_t byte) {
  const auto word = static_cast<std::uint32_t>(words[byte / 4]);
  return static_cast<char>((word >> (byte % 4 * 8)) & 0xFF);
}

void SetImageByte(int *words, std::size_t byte, char value) {
  auto word = static_cast<std::uint32_t>(words[byte / 4]);
  const unsigned shift = byte % 4 * 8;
  word &= ~(0xFFu << shift);
  word |= static_cast<std::uint32_t>(static_cast<unsigned char>(value))
          << shift;
  words[byte / 4] = static_cast<int>(word);
}

} // namespace

void CopyFromWords(const int *words, std::size_t offset, std::size_t count,
                   char *out) {
  if (count == 0)
    return;
  if (HostIsLittleEndian) {
    std::memcpy(out, reinterpret_cast<const char *>(words) + offset, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = ImageByte(words, offset + i);
}

void CopyIntoWords(const char *bytes, std::size_t count, std::size_t offset,
                   int *words) {
  if (count == 0)
    return;
  if (HostIsLittleEndian) {
    std::memcpy(reinterpret_cast<char *>(words) + offset, bytes, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    SetImageByte(words, offset + i, bytes[i]);
}

void AppendUnitBytes(const std::vector<int> &words, std::uint32_t units,
                     std::uint32_t unitSize, std::string &bytes) {
  const std::uint64_t count = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(units) * unitSize, words.size() * 4ull);
  const std::size_t start = bytes.size();
  bytes.resize(start + count);
  CopyFromWords(words.data(), 0, count, &bytes[start]);
}

std::string_view UnitBytes(const std::vector<int> &words, std::uint32_t units,
                           std::uint32_t unitSize, std::string &scratch) {
  if (!HostIsLittleEndian) {
    scratch.clear();
    AppendUnitBytes(words, units, unitSize, scratch);
    return scratch;
  }
  const std::uint64_t count = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(units) * unitSize, words.size() * 4ull);
  return {reinterpret_cast<const char *>(words.data()),
          static_cast<std::size_t>(count)};
}

void UnitBytesToWords(const char *bytes, std::size_t size,
                      std::vector<int> &words) {
  const std::size_t copied = std::min(size, words.size() * 4);
  // Only the words the bytes do not fill are cleared first: a second pass
  // over a whole chunk cost as much as the copy.
  std::fill(words.begin() + static_cast<std::ptrdiff_t>(copied / 4),
            words.end(), 0);
  CopyIntoWords(bytes, copied, 0, words.data());
}

std::string ValueBytes(std::uint32_t value, std::size_t size) {
  std::string out(size, '\0');
  const int word = static_cast<int>(value);
  CopyFromWords(&word, 0, std::min<std::size_t>(size, 4), &out[0]);
  return out;
}

std::uint32_t BytesValue(const char *bytes, std::size_t size) {
  int word = 0;
  CopyIntoWords(bytes, std::min<std::size_t>(size, 4), 0, &word);
  return static_cast<std::uint32_t>(word);
}

} // namespace KarvelTool
