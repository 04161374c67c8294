// SPDX-License-Identifier: MIT
// The transfer-size rule, the type query's refusal and the processor-id
// layout that both ends of a memory transfer must apply alike. The cases come
// from TransferRules.table, which the Python package's tests read too.
#include <Karvel/MessageSize.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The table's text, embedded at configure time so that the cross-built tests
// need no path to the sources.
constexpr const char RuleTable[] =
#include "TransferRulesTable.inc"
    ;

// The rows of the table whose first word is `rule`, each as its numbers
// (the word "refused" counts 1, "taken" 0).
std::vector<std::vector<long long>> Rows(const std::string &rule) {
  std::vector<std::vector<long long>> rows;
  std::istringstream table(RuleTable);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string first;
    if (!(words >> first) || first != rule)
      continue;
    std::vector<long long> row;
    for (std::string word; words >> word;)
      row.push_back(word == "refused" ? 1
                    : word == "taken" ? 0
                                      : std::stoll(word, nullptr, 0));
    rows.push_back(row);
  }
  return rows;
}

struct UnitCase {
  int typeCode;
  std::uint32_t bytes;
};

void PrintTo(const UnitCase &c, std::ostream *out) {
  *out << "type " << c.typeCode;
}

std::vector<UnitCase> UnitCases() {
  std::vector<UnitCase> cases;
  for (const auto &row : Rows("unit"))
    cases.push_back({static_cast<int>(row.at(0)),
                     static_cast<std::uint32_t>(row.at(1))});
  return cases;
}

class IncludeUnitSize : public ::testing::TestWithParam<UnitCase> {};

TEST_P(IncludeUnitSize, Table) {
  EXPECT_EQ(Karvel::UnitSize(GetParam().typeCode), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(IncludeRule, IncludeUnitSize,
                         ::testing::ValuesIn(UnitCases()));

struct SizeCase {
  int typeCode;
  int length;
  std::uint32_t bytes;
};

// Test names show the case.
void PrintTo(const SizeCase &c, std::ostream *out) {
  *out << "type " << c.typeCode << " length " << c.length;
}

std::vector<SizeCase> SizeCases() {
  std::vector<SizeCase> cases;
  for (const auto &row : Rows("transfer"))
    cases.push_back({static_cast<int>(row.at(0)),
                     static_cast<int>(static_cast<std::uint32_t>(row.at(1))),
                     static_cast<std::uint32_t>(row.at(2))});
  return cases;
}

class IncludeTransferSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IncludeTransferSize, Table) {
  const SizeCase &c = GetParam();
  EXPECT_EQ(Karvel::TransferSize(c.typeCode, c.length), c.bytes)
      << "type " << c.typeCode << " length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(IncludeRule, IncludeTransferSize,
                         ::testing::ValuesIn(SizeCases()));

struct TypeAnswerCase {
  int status;
  int targetType;
  bool refused;
};

void PrintTo(const TypeAnswerCase &c, std::ostream *out) {
  *out << "status " << c.status << " type " << c.targetType;
}

std::vector<TypeAnswerCase> TypeAnswerCases() {
  std::vector<TypeAnswerCase> cases;
  for (const auto &row : Rows("type"))
    cases.push_back({static_cast<int>(row.at(0)), static_cast<int>(row.at(1)),
                     row.at(2) != 0});
  return cases;
}

class IncludeTypeQuery : public ::testing::TestWithParam<TypeAnswerCase> {};

TEST_P(IncludeTypeQuery, Table) {
  const TypeAnswerCase &c = GetParam();
  EXPECT_EQ(Karvel::TypeQueryRefused(c.status, c.targetType), c.refused);
}

INSTANTIATE_TEST_SUITE_P(IncludeRule, IncludeTypeQuery,
                         ::testing::ValuesIn(TypeAnswerCases()));

struct IdCase {
  std::uint32_t id;
  int high, middle, low;
  std::uint32_t rebuilt;
};

void PrintTo(const IdCase &c, std::ostream *out) {
  *out << "id 0x" << std::hex << std::uppercase << c.id;
}

std::vector<IdCase> IdCases() {
  std::vector<IdCase> cases;
  for (const auto &row : Rows("id"))
    cases.push_back({static_cast<std::uint32_t>(row.at(0)),
                     static_cast<int>(row.at(1)), static_cast<int>(row.at(2)),
                     static_cast<int>(row.at(3)),
                     static_cast<std::uint32_t>(row.at(4))});
  return cases;
}

class IncludeProcessorId : public ::testing::TestWithParam<IdCase> {};

TEST_P(IncludeProcessorId, DecomposesAndRebuilds) {
  const IdCase &c = GetParam();
  const Karvel::ProcessorIdFields fields =
      Karvel::DecomposeProcessorId(static_cast<int>(c.id));
  EXPECT_EQ(fields.high, c.high);
  EXPECT_EQ(fields.middle, c.middle);
  EXPECT_EQ(fields.low, c.low);
  EXPECT_EQ(static_cast<std::uint32_t>(Karvel::RebuildProcessorId(fields)),
            c.rebuilt);
}

INSTANTIATE_TEST_SUITE_P(IncludeLayout, IncludeProcessorId,
                         ::testing::ValuesIn(IdCases()));

// A table that lost its rows would pass every case above: there are none.
TEST(IncludeRuleTable, HoldsEveryRule) {
  for (const char *rule : {"unit", "transfer", "type", "id"})
    EXPECT_GE(Rows(rule).size(), 5u) << rule;
}

TEST(IncludeProcessorId, RebuildWrapsIn32Bits) {
  Karvel::ProcessorIdFields fields;
  fields.high = 1024; // one past the field: 2^32 wraps away
  fields.middle = 1;
  EXPECT_EQ(Karvel::RebuildProcessorId(fields), 1 << 10);
}

// Ice takes 0 or less as no limit at all; the service and the tools must
// both see that, not a zero-byte limit.
TEST(IncludeMessageSize, KibibytesOrNoLimit) {
  struct Case {
    int kib;
    std::uint64_t bytes;
  };
  const Case cases[] = {{1024, 1u << 20},
                        {1, 1024},
                        {0, Karvel::NoMessageSizeLimit},
                        {-1, Karvel::NoMessageSizeLimit},
                        {0x7fffffff, 0x7fffffffull * 1024}};
  for (const Case &c : cases)
    EXPECT_EQ(Karvel::MessageSizeBytes(c.kib), c.bytes) << c.kib;
}

} // namespace
