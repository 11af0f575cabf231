// Values by element number, ascending, in one block. A tree read adds its numbers in almost
// ascending order (kept numbers first seen in walk order, new ones counting up), and its
// users only look numbers up: a sorted vector costs one allocation where a map costs one
// per entry, made and freed on every read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velm::windows {

template <typename T>
class NumberedTable {
 public:
  using mapped_type = T;
  using value_type = std::pair<int64_t, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  NumberedTable() = default;
  NumberedTable(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) emplace(entry.first, entry.second);
  }

  [[nodiscard]] iterator begin() { return entries_.begin(); }
  [[nodiscard]] iterator end() { return entries_.end(); }
  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  void reserve(size_t count) { entries_.reserve(count); }

  [[nodiscard]] iterator find(int64_t number) {
    const iterator at = lowerBound(number);
    return at != end() && at->first == number ? at : end();
  }
  [[nodiscard]] const_iterator find(int64_t number) const {
    const auto at = std::lower_bound(begin(), end(), number, before);
    return at != end() && at->first == number ? at : end();
  }
  [[nodiscard]] const T& at(int64_t number) const {
    const const_iterator found = find(number);
    if (found == end()) throw std::out_of_range("no entry of that number");
    return found->second;
  }
  // The entry of that number, added with a default value when missing.
  T& operator[](int64_t number) { return emplace(number, T{}).first->second; }

  // Adds the entry unless the number has one; the entry of that number and whether it was
  // added.
  std::pair<iterator, bool> emplace(int64_t number, T value) {
    if (entries_.empty() || entries_.back().first < number) {
      entries_.emplace_back(number, std::move(value));
      return {entries_.end() - 1, true};
    }
    const iterator at = lowerBound(number);
    if (at != end() && at->first == number) return {at, false};
    return {entries_.emplace(at, number, std::move(value)), true};
  }

  friend bool operator==(const NumberedTable&, const NumberedTable&) = default;

 private:
  static bool before(const value_type& entry, int64_t number) { return entry.first < number; }
  iterator lowerBound(int64_t number) {
    return std::lower_bound(entries_.begin(), entries_.end(), number, before);
  }

  std::vector<value_type> entries_;
};

}  // namespace velm::windows
