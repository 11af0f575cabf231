#include "computer-use/windows/element_set.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velm::windows {
namespace {

// Every element in one bucket: only equality tells them apart.
struct SameHash {
  size_t operator()(int) const { return 7; }
};

TEST(ElementSetTest, KeepsTheFirstOfEqualElementsInTheOrderAdded) {
  ElementSet<int, SameHash> set;
  for (int element : {5, 3, 5, 9, 3, 1}) set.insert(element);
  EXPECT_EQ(set.elements(), (std::vector<int>{5, 3, 9, 1}));
  EXPECT_TRUE(set.contains(9));
  EXPECT_FALSE(set.contains(4));
  EXPECT_FALSE(set.insert(1));
  EXPECT_TRUE(set.insert(4));
}

TEST(ElementSetTest, FindsEveryElementAfterGrowing) {
  ElementSet<int> set;
  for (int element = 0; element < 1000; ++element) EXPECT_TRUE(set.insert(element * 64));
  EXPECT_EQ(set.size(), 1000u);
  for (int element = 0; element < 1000; ++element) {
    EXPECT_TRUE(set.contains(element * 64)) << element;
    EXPECT_FALSE(set.contains(element * 64 + 1)) << element;
  }
}

TEST(ElementSetTest, AnEmptySetHoldsNothing) {
  const ElementSet<int> set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_EQ(set.count(0), 0u);
  EXPECT_EQ(ElementSet<int>({2, 2, 4}).size(), 2u);
}

TEST(HashIndexTest, TellsPositionsApartByTheCallersEquality) {
  const std::vector<int> list = {4, 8, 4, 15, 8};
  HashIndex index;
  std::vector<size_t> firsts;
  for (size_t i = 0; i < list.size(); ++i) {
    // One hash for all: the positions are told apart by comparing their elements.
    if (index.insert(0, i, [&](size_t at) { return list[at] == list[i]; })) firsts.push_back(i);
  }
  EXPECT_EQ(firsts, (std::vector<size_t>{0, 1, 3}));
  EXPECT_TRUE(index.contains(0, [&](size_t at) { return list[at] == 15; }));
  EXPECT_FALSE(index.contains(1, [&](size_t at) { return list[at] == 15; }));
}

}  // namespace
}  // namespace velm::windows
