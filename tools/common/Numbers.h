// SPDX-License-Identifier: MIT
// The numbers the tools accept on their command lines: decimal or 0x-hex,
// with an optional sign, never octal. Out-of-range values are told apart
// from text that is no number, so that the message can say which.
#ifndef KARVEL_TOOLS_COMMON_NUMBERS_H
#define KARVEL_TOOLS_COMMON_NUMBERS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace KarvelTool {

enum class NumberStatus { Ok, NotANumber, OutOfRange };

/// Parses `text` into `value` when it lies within [low, high]; leaves
/// `value` alone otherwise.
NumberStatus ParseNumber(const std::string &text, std::int64_t low,
                         std::int64_t high, std::int64_t &value);

/// A 32-bit quantity (address, word, register value, id): anything from
/// -2^31 to 2^32 - 1, kept as its low 32 bits.
NumberStatus ParseWord(const std::string &text, int &value);

/// The message for a value that did not parse, e.g. "65536 is out of range
/// (0 to 65535)".
std::string NumberError(NumberStatus status, const std::string &text,
                        std::int64_t low, std::int64_t high);

/// CLI11 transforms that check a number and hand it on in plain decimal, so
/// that the option's own conversion never sees hex or a leading zero.
CLI::Validator Number(std::int64_t low, std::int64_t high);
CLI::Validator Word();

/// The range Word() accepts, for a value kept as given (its sign told
/// apart from its low bits): -2^31 to 2^32 - 1.
CLI::Validator WordValue();

/// True when `value` fits `bytes` bytes (1 to 4) as an unsigned or a
/// signed number: 0xff and -128 fit one byte, 0x100 and -129 do not.
bool FitsBytes(std::int64_t value, unsigned bytes);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_NUMBERS_H
