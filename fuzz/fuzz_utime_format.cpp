// SPDX-License-Identifier: MIT
// uTime::Format with random patterns and buffer sizes: it never writes past
// the size it is given, always ends its text inside it, and copies a pattern
// without conversions as it is.
#include "log/uTime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int largestSize = 4096;

// A failed check names itself before it ends the run.
void Fail(const char *condition, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, condition);
  std::abort();
}
#define Check(condition)                                                       \
  ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int bufferSize = input.ConsumeIntegralInRange<int>(-8, largestSize);
  const bool nullPattern = input.ConsumeProbability<float>() < 0.02f;
  const std::string pattern = input.ConsumeRemainingBytesAsString();

  // Exactly the bytes given, on the heap, so that any write past them shows.
  const std::size_t allocated = bufferSize > 0 ? bufferSize : 1;
  std::vector<char> buffer(allocated, 'Z');
  // Constructing it captures the time: the snapshot is valid from here on.
  const ORVO_MEK::uTime formatter;
  Check(formatter.GetMonth() >= 1 && formatter.GetMonth() <= 12);
  char *result = formatter.Format(buffer.data(), bufferSize,
                                  nullPattern ? nullptr : pattern.c_str());
  if (bufferSize <= 0) {
    Check(result == nullptr);
    Check(buffer[0] == 'Z');
    return 0;
  }
  Check(result == buffer.data());
  Check(std::memchr(buffer.data(), '\0', allocated) != nullptr);

  // A pattern without conversions comes out as it went in, cut to fit.
  const std::string text = nullPattern ? "" : pattern.c_str();
  if (text.find('%') == std::string::npos) {
    const std::string expected =
        text.substr(0, static_cast<std::size_t>(bufferSize) - 1);
    Check(expected == buffer.data());
  }
  return 0;
}
