// SPDX-License-Identifier: MIT
#include "common/RawUnits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace KarvelTool;

// The image spelled out by shifts, as the word arrays define it.
std::string ShiftedImage(const std::vector<int> &words) {
  std::string bytes;
  // The cast to unsigned keeps the shift free of sign bits, and the cast to char keeps the low
  // eight bits. 0x44332211 gives 11 22 33 44 whatever the host's byte order.
  for (const int word : words)
    for (int i = 0; i < 4; ++i)
      bytes += static_cast<char>(static_cast<std::uint32_t>(word) >> (8 * i));
  return bytes;
}

// All twelve bytes differ, so a misplaced one shows. The last two words have their top bit set and
// become negative ints, which covers sign extension.
const std::vector<int> Words = {0x44332211, static_cast<int>(0x88776655),
                                static_cast<int>(0xCCBBAA99)};

TEST(ToolsCommonRawUnits, EveryRangeOfTheImageReadsLowestByteFirst) {
  const std::string image = ShiftedImage(Words);
  ASSERT_EQ(image.substr(0, 4), std::string("\x11\x22\x33\x44"));
  // The ranges include empty ones and those that cross a word boundary: offset 3 with count 2 must
  // read 44 55.
  for (std::size_t offset = 0; offset < image.size(); ++offset)
    for (std::size_t count = 0; offset + count <= image.size(); ++count) {
      std::string out(count, '\0');
      CopyFromWords(Words.data(), offset, count, &out[0]);
      EXPECT_EQ(out, image.substr(offset, count))
          << "offset " << offset << " count " << count;
    }
}

TEST(ToolsCommonRawUnits, WritingARangeKeepsTheBytesAroundIt) {
  // Five bytes never fit in one word, so each offset from 0 to 7 writes across a boundary. At
  // offset 3 the patch takes the last byte of the first word and all of the second.
  const std::string patch = "\xA1\xA2\xA3\xA4\xA5";
  for (std::size_t offset = 0; offset + patch.size() <= 12; ++offset) {
    std::vector<int> words = Words;
    std::string expected = ShiftedImage(Words);
    expected.replace(offset, patch.size(), patch);
    CopyIntoWords(patch.data(), patch.size(), offset, words.data());
    EXPECT_EQ(ShiftedImage(words), expected) << "offset " << offset;
  }
}

TEST(ToolsCommonRawUnits, UnitsOfEverySizeRoundTripThroughTheFileForm) {
  // The byte count is units times unitSize, limited to what the words hold: nine units of two
  // bytes ask for 18 and get 12.
  struct Case {
    std::uint32_t units;
    std::uint32_t unitSize;
    std::size_t bytes;
  } cases[] = {{5, 1, 5}, {3, 2, 6}, {3, 4, 12}, {9, 2, 12}, {0, 4, 0}};
  for (const Case &c : cases) {
    // The text already in the string must stay, which is why the sizes and offsets below allow for
    // four more bytes.
    std::string bytes = "head";
    AppendUnitBytes(Words, c.units, c.unitSize, bytes);
    ASSERT_EQ(bytes.size(), 4 + c.bytes) << c.units << "x" << c.unitSize;
    EXPECT_EQ(bytes.substr(4), ShiftedImage(Words).substr(0, c.bytes));
    // The same bytes where the words lie, as a dump writes them.
    std::string scratch;
    EXPECT_EQ(std::string(UnitBytes(Words, c.units, c.unitSize, scratch)),
              ShiftedImage(Words).substr(0, c.bytes));

    // Starting from all one bits shows what is cleared. Five bytes must leave 0x44332211,
    // 0x00000055 and 0.
    std::vector<int> back(3, -1);
    UnitBytesToWords(bytes.data() + 4, c.bytes, back);
    std::string expected = ShiftedImage(Words).substr(0, c.bytes);
    expected.resize(12, '\0'); // the last word is zero-padded
    EXPECT_EQ(ShiftedImage(back), expected);
  }
}

TEST(ToolsCommonRawUnits, ValuesAreLittleEndianAndZeroFilled) {
  EXPECT_EQ(ValueBytes(0x11223344u, 4), std::string("\x44\x33\x22\x11"));
  EXPECT_EQ(ValueBytes(0x11223344u, 2), std::string("\x44\x33"));
  EXPECT_EQ(ValueBytes(0x11223344u, 6), std::string("\x44\x33\x22\x11\0\0", 6));
  // Only the four lowest bytes count, so the trailing 99 is ignored.
  EXPECT_EQ(BytesValue("\x44\x33\x22\x11\x99", 5), 0x11223344u);
  EXPECT_EQ(BytesValue("\xFF\x01", 2), 0x01FFu);
  EXPECT_EQ(BytesValue("", 0), 0u);
}

} // namespace
