#include "platform/window_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace velm::platform {
namespace {

struct NumberCase {
  const char* name;
  RowValue value;
  std::optional<int32_t> int32;
  std::optional<uint32_t> uint32;
  std::optional<int64_t> int64;
};

class RowValueNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(RowValueNumberTest, ReadsANumberOnlyWhenItFitsExactly) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(c.value.int32(), c.int32);
  EXPECT_EQ(c.value.uint32(), c.uint32);
  EXPECT_EQ(c.value.int64(), c.int64);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, RowValueNumberTest,
    testing::Values(
        NumberCase{"Zero", 0, 0, 0u, 0},
        NumberCase{"SmallestInt32", int64_t{INT32_MIN}, INT32_MIN, std::nullopt, INT32_MIN},
        NumberCase{"LargestInt32", int64_t{INT32_MAX}, INT32_MAX, uint32_t{INT32_MAX}, INT32_MAX},
        NumberCase{"TwoToThe31", int64_t{1} << 31, std::nullopt, 2147483648u, int64_t{1} << 31},
        NumberCase{"LargestUint32", int64_t{UINT32_MAX}, std::nullopt, UINT32_MAX, UINT32_MAX},
        NumberCase{"TwoToThe32", int64_t{1} << 32, std::nullopt, std::nullopt, int64_t{1} << 32},
        NumberCase{"MinusOne", -1, -1, std::nullopt, -1},
        NumberCase{"LargestUint64", std::numeric_limits<uint64_t>::max(), std::nullopt,
                   std::nullopt, std::nullopt},
        NumberCase{"IntegralReal", 3.0, 3, 3u, 3},
        NumberCase{"RealTwoToThe31", 2147483648.0, std::nullopt, 2147483648u, 2147483648},
        NumberCase{"RealTwoToThe63", 9223372036854775808.0, std::nullopt, std::nullopt,
                   std::nullopt},
        NumberCase{"Fraction", 1.5, std::nullopt, std::nullopt, std::nullopt},
        NumberCase{"NotANumber", nan, std::nullopt, std::nullopt, std::nullopt},
        NumberCase{"Infinity", inf, std::nullopt, std::nullopt, std::nullopt},
        NumberCase{"Boolean", true, std::nullopt, std::nullopt, std::nullopt},
        NumberCase{"String", "7", std::nullopt, std::nullopt, std::nullopt},
        NumberCase{"Dictionary", RowDictionary{{"X", 1}}, std::nullopt, std::nullopt,
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowValueTest, KindsStayApart) {
  EXPECT_EQ(RowValue(true).boolean(), true);
  EXPECT_FALSE(RowValue(1).boolean());
  EXPECT_FALSE(RowValue(true).isNumber());
  EXPECT_EQ(RowValue(true).real(), std::nullopt);
  EXPECT_EQ(RowValue("x").string() ? *RowValue("x").string() : "", "x");
  EXPECT_EQ(RowValue(1).string(), nullptr);
  EXPECT_EQ(RowValue(1).dictionary(), nullptr);
  EXPECT_NE(RowValue(1), RowValue(true));
  EXPECT_NE(RowValue(1), RowValue(1.0));
  EXPECT_EQ(RowValue(RowDictionary{{"X", 1}}), RowValue(RowDictionary{{"X", 1}}));
}

TEST(RowValueTest, FieldsReadAsMissingWhenAbsentOrOfAnotherKind) {
  const RowDictionary row = {{"layer", "0"}, {"pid", 12}, {"name", 3}};
  EXPECT_EQ(int32Field(row, "layer"), std::nullopt);
  EXPECT_EQ(int32Field(row, "absent"), std::nullopt);
  EXPECT_EQ(int32Field(row, "pid"), 12);
  EXPECT_EQ(stringField(row, "name"), nullptr);
  EXPECT_EQ(dictionaryField(row, "pid"), nullptr);
  EXPECT_EQ(booleanField(row, "pid"), std::nullopt);
}

TEST(RowDictionaryTest, ACopyKeepsItsEntriesWhenTheOriginalChanges) {
  RowDictionary row = {{"layer", 0}, {"pid", 12}, {"name", "Notes"}};
  const RowDictionary copy = row;
  row.insert_or_assign("layer", 3);
  row.emplace("title", "Inbox");
  EXPECT_EQ(row.erase("pid"), 1u);
  row.erase(row.find("name"));

  EXPECT_EQ(copy, (RowDictionary{{"layer", 0}, {"pid", 12}, {"name", "Notes"}}));
  EXPECT_EQ(row, (RowDictionary{{"layer", 3}, {"title", "Inbox"}}));
  EXPECT_NE(row, copy);
}

TEST(RowDictionaryTest, EditsThroughACopyLeaveTheOriginalAlone) {
  const RowDictionary original = {{"bounds", RowDictionary{{"X", 1}}}, {"pid", 12}};
  RowDictionary copy = original;
  copy.erase(copy.find("pid"));  // an iterator into entries the two still share
  copy.clear();
  copy.insert({"pid", 13});

  EXPECT_EQ(int32Field(original, "pid"), 12);
  ASSERT_NE(dictionaryField(original, "bounds"), nullptr);
  EXPECT_EQ(int32Field(*dictionaryField(original, "bounds"), "X"), 1);
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(int32Field(copy, "pid"), 13);
}

TEST(RowDictionaryTest, AnEmptyDictionaryEqualsAnEmptiedOne) {
  RowDictionary emptied = {{"pid", 12}};
  emptied.erase("pid");
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(emptied, RowDictionary());
  EXPECT_EQ(emptied.find("pid"), emptied.end());
  EXPECT_THROW((void)RowDictionary().at("pid"), std::out_of_range);
}

TEST(RowDictionaryTest, FieldsGivesEachKeysValueInTheKeysOrder) {
  const RowDictionary row = {{"kCGWindowLayer", 0}, {"kCGWindowNumber", 11}, {"pid", 12}};
  const auto [number, absent, pid, layer] = fields(
      row, std::array<std::string_view, 4>{"kCGWindowNumber", "kCGWindowNumbe", "pid",
                                           "kCGWindowLayer"});
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->int32(), 11);
  EXPECT_EQ(absent, nullptr);
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid->int32(), 12);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->int32(), 0);
}

}  // namespace
}  // namespace velm::platform
