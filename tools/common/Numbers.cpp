// SPDX-License-Identifier: MIT
#include "common/Numbers.h"

#include <limits>

namespace KarvelTool {
namespace {

constexpr std::int64_t MinWord = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t MaxWord = std::numeric_limits<std::uint32_t>::max();

bool DigitValue(char c, int base, int &digit) {
  if (c >= '0' && c <= '9')
    digit = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f')
    digit = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F')
    digit = c - 'A' + 10;
  else
    return false;
  return digit < base;
}

std::string HexOrDecimal(std::int64_t value) {
  if (value < 0x10000)
    return std::to_string(value);
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

} // namespace

NumberStatus ParseNumber(const std::string &text, std::int64_t low,
                         std::int64_t high, std::int64_t &value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  int base = 10;
  if (text.size() - i > 2 && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size())
    return NumberStatus::NotANumber;
  // Past 2^62 every range the tools use is exceeded; stop before overflow.
  constexpr std::int64_t Ceiling = std::int64_t(1) << 62;
  std::int64_t magnitude = 0;
  bool huge = false;
  for (; i < text.size(); ++i) {
    int digit = 0;
    if (!DigitValue(text[i], base, digit))
      return NumberStatus::NotANumber;
    huge = huge || magnitude > (Ceiling - digit) / base;
    if (!huge)
      magnitude = magnitude * base + digit;
  }
  const std::int64_t result = negative ? -magnitude : magnitude;
  if (huge || result < low || result > high)
    return NumberStatus::OutOfRange;
  value = result;
  return NumberStatus::Ok;
}

NumberStatus ParseWord(const std::string &text, int &value) {
  std::int64_t number = 0;
  const NumberStatus status = ParseNumber(text, MinWord, MaxWord, number);
  if (status == NumberStatus::Ok)
    value = static_cast<int>(static_cast<std::uint32_t>(number));
  return status;
}

std::string NumberError(NumberStatus status, const std::string &text,
                        std::int64_t low, std::int64_t high) {
  if (status == NumberStatus::OutOfRange)
    return text + " is out of range (" + HexOrDecimal(low) + " to " +
           HexOrDecimal(high) + ")";
  return "'" + text + "' is not a number (decimal or 0x-hex expected)";
}

CLI::Validator Number(std::int64_t low, std::int64_t high) {
  return CLI::Validator(
      [low, high](std::string &text) -> std::string {
        std::int64_t value = 0;
        const NumberStatus status = ParseNumber(text, low, high, value);
        if (status != NumberStatus::Ok)
          return NumberError(status, text, low, high);
        text = std::to_string(value);
        return std::string();
      },
      "");
}

CLI::Validator Word() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        int value = 0;
        const NumberStatus status = ParseWord(text, value);
        if (status != NumberStatus::Ok)
          return NumberError(status, text, MinWord, MaxWord);
        text = std::to_string(value);
        return std::string();
      },
      "");
}

CLI::Validator WordValue() { return Number(MinWord, MaxWord); }

bool FitsBytes(std::int64_t value, unsigned bytes) {
  const std::int64_t span = std::int64_t(1) << (8 * bytes);
  return value >= -span / 2 && value < span;
}

} // namespace KarvelTool
