// SPDX-License-Identifier: MIT
// The host contract's arithmetic with random type codes, lengths, processor
// ids and labels, checked against a plain reading of the rules in 64 bits:
// the transfer size (and the server's checked form of it), the processor-id
// layout, the processor type a client derives from an id, and the label copy
// of the client's CPU description.
#include "server/TransferSize.h"
#include "client/KarvelCpuInfo.h"

#include <Karvel/TargetRules.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A failed check names itself before it ends the run.
void Fail(const char *condition, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, condition);
  std::abort();
}
#define Check(condition)                                                       \
  ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

std::uint32_t ReferenceUnitSize(int typeCode) {
  const std::uint64_t code = static_cast<std::uint32_t>(typeCode);
  const std::uint64_t family = code / (typeCode < 10000 ? 100 : 1000);
  if (family == 93 || family == 97)
    return 4;
  if (family >= 86 && family <= 88)
    return 2;
  return 1;
}

std::uint32_t ReferenceTransferSize(int typeCode, int length) {
  const std::uint64_t product =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(length)) *
      ReferenceUnitSize(typeCode);
  std::uint64_t bytes = product & 0xFFFFFFFFu; // wrapping 32-bit product
  if (static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes)) < 4)
    bytes = 4;
  bytes = (bytes + 3) / 4 * 4;
  return static_cast<std::uint32_t>(bytes & 0xFFFFFFFFu);
}

void CheckTransferSize(int typeCode, int length) {
  Check(Karvel::UnitSize(typeCode) == ReferenceUnitSize(typeCode));
  const std::uint32_t size = Karvel::TransferSize(typeCode, length);
  Check(size == ReferenceTransferSize(typeCode, length));
  Check(size % 4 == 0);

  // The server's form refuses every length whose bytes do not fit a signed
  // 32-bit number, where the rule wraps (to a buffer too small for the
  // units, or, below zero, to a huge one), and agrees with the rule otherwise.
  const std::int64_t bytes =
      static_cast<std::int64_t>(length) * ReferenceUnitSize(typeCode);
  const std::optional<std::uint32_t> checked =
      Karvel::CheckedTransferSize(typeCode, length);
  Check(checked.has_value() == (bytes <= INT32_MAX && bytes >= INT32_MIN));
  if (!checked)
    return;
  Check(*checked == size);
  Check(*checked >= 4 && static_cast<std::int64_t>(*checked) >= bytes);
  Check(static_cast<std::int64_t>(*checked) - std::max<std::int64_t>(bytes, 4) <
        4);
}

int ReferenceProcessorType(int middle, int low) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%X",
                static_cast<unsigned>(middle) << (middle >= 16 ? 8 : 12));
  long number = 0;
  for (const char *digit = hex; *digit >= '0' && *digit <= '9'; ++digit)
    number = number * 10 + (*digit - '0');
  return static_cast<int>(low >= 100 ? number * 10 + low : number + low);
}

void CheckProcessorId(int id, const std::string &label, std::uint32_t size) {
  const Karvel::ProcessorIdFields fields = Karvel::DecomposeProcessorId(id);
  Check(fields.high >= 0 && fields.high <= 0x3FF);
  Check(fields.middle >= 0 && fields.middle <= 0xFFF);
  Check(fields.low >= 0 && fields.low <= 0x7F);
  const int rebuilt = Karvel::RebuildProcessorId(fields);
  Check(rebuilt == static_cast<int>(static_cast<std::uint32_t>(id) & ~7u));

  // The client's description, built as the client builds it.
  Orvo::Mek::Wexen::KarvelCpuInfo info(fields.high, fields.middle, fields.low,
                                       0, false, label);
  Check(info.GetProcessorID() == rebuilt);
  Check(info.GetProcessorType() ==
        ReferenceProcessorType(fields.middle, fields.low));

  // GetLabel copies the label and its NUL only when they fit, into exactly
  // the bytes it is given.
  std::vector<char> buffer(size > 0 ? size : 1, 'Z');
  const int result = info.GetLabel(buffer.data(), size);
  if (size >= label.size() + 1) {
    Check(result == 0);
    Check(std::memcmp(buffer.data(), label.data(), label.size()) == 0);
    Check(buffer[label.size()] == '\0');
  } else {
    Check(result == -1);
    Check(buffer[0] == 'Z');
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int typeCode = input.ConsumeIntegral<int>();
  const int length = input.ConsumeIntegral<int>();
  const int processorId = input.ConsumeIntegral<int>();
  const std::uint32_t labelSize =
      input.ConsumeIntegralInRange<std::uint32_t>(0, 600);
  const std::string label = input.ConsumeRandomLengthString(512);
  CheckTransferSize(typeCode, length);
  CheckProcessorId(processorId, label, labelSize);
  return 0;
}
