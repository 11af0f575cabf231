#include "computer-use/windows/numbered_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velm::windows {
namespace {

// A re-read adds kept numbers in walk order, which need not be ascending, then new ones.
TEST(NumberedTableTest, KeepsNumbersAscendingWhateverTheOrderTheyCameIn) {
  const std::vector<std::vector<int64_t>> orders = {
      {1, 2, 3, 4}, {4, 3, 2, 1}, {3, 1, 4, 2}, {2, 4, 1, 3, 5, 6}};
  for (const std::vector<int64_t>& order : orders) {
    NumberedTable<std::string> table;
    std::map<int64_t, std::string> expected;
    for (int64_t number : order) {
      EXPECT_TRUE(table.emplace(number, std::to_string(number * 10)).second);
      expected.emplace(number, std::to_string(number * 10));
    }
    EXPECT_FALSE(table.emplace(order.front(), "again").second);
    ASSERT_EQ(table.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [number, value] : table) {
      EXPECT_EQ(number, want->first);
      EXPECT_EQ(value, want->second);
      EXPECT_EQ(table.find(number)->second, want->second);
      ++want;
    }
  }
}

TEST(NumberedTableTest, AMissingNumberIsNotFound) {
  NumberedTable<int> table{{2, 20}, {5, 50}};
  for (int64_t missing : {0, 1, 3, 6}) {
    EXPECT_EQ(table.find(missing), table.end()) << missing;
    EXPECT_THROW((void)table.at(missing), std::out_of_range) << missing;
  }
  table[3] = 30;
  EXPECT_EQ(table, (NumberedTable<int>{{2, 20}, {3, 30}, {5, 50}}));
  EXPECT_EQ(table.at(5), 50);
}

}  // namespace
}  // namespace velm::windows
