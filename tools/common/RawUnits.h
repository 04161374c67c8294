// SPDX-License-Identifier: MIT
// The byte image of the library's word arrays. A transfer carries units in
// 32-bit words, lowest address in the lowest bits: the bytes of a word array
// read little-endian are the units in address order. The raw form of target
// memory in a file is that image (karvel dump and restore, karvel-sim
// --image), and so are gdb's memory and register bytes. Every conversion
// between words and bytes goes through here.
#ifndef KARVEL_TOOLS_COMMON_RAWUNITS_H
#define KARVEL_TOOLS_COMMON_RAWUNITS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KarvelTool {

/// Copies `count` bytes of the image of `words`, from byte `offset` on, to
/// `out`. The range must lie within the words.
void CopyFromWords(const int *words, std::size_t offset, std::size_t count,
                   char *out);

/// Copies `count` bytes into the image of `words` from byte `offset` on;
/// the other bytes keep their values. The range must lie within the words.
void CopyIntoWords(const char *bytes, std::size_t count, std::size_t offset,
                   int *words);

/// Appends the first `units` units of `words` (units of `unitSize` bytes),
/// no more than the words hold.
void AppendUnitBytes(const std::vector<int> &words, std::uint32_t units,
                     std::uint32_t unitSize, std::string &bytes);

/// The bytes AppendUnitBytes would append, without a copy where the host
/// is little-endian (then they are the words' own memory); elsewhere they
/// are made in `scratch`. Valid while `words` and `scratch` are unchanged.
std::string_view UnitBytes(const std::vector<int> &words, std::uint32_t units,
                           std::uint32_t unitSize, std::string &scratch);

/// Packs `size` bytes of whole units into `words`, zero-padding the last
/// word; bytes beyond the words are dropped.
void UnitBytesToWords(const char *bytes, std::size_t size,
                      std::vector<int> &words);

/// The `size` bytes of `value` lowest first, zero past its fourth.
std::string ValueBytes(std::uint32_t value, std::size_t size);

/// The value of up to four bytes, lowest first; bytes past the fourth are
/// ignored.
std::uint32_t BytesValue(const char *bytes, std::size_t size);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_RAWUNITS_H
