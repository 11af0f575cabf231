// Sets of elements for a surfaces build, which fills each set once and then only asks it.
// An accessibility element's hash and equality are calls into its backend and a copy of
// one is a shared reference, so these sets hash an element once per question, compare
// only elements of equal hash, allocate per growth rather than per element, and ask an
// empty set nothing at all.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace velm::windows {

// An open-addressed index of positions (in a list the caller keeps) by hash. The caller
// says when two positions hold equal elements.
class HashIndex {
 public:
  // Room for `count` positions without growing.
  void reserve(size_t count) {
    if (slotsFor(count) > slots_.size()) rehash(slotsFor(count));
  }

  // Adds `position` unless `equalTo(p)` holds for a position p of the same hash already
  // there; true when it was added.
  template <typename EqualTo>
  bool insert(size_t hash, size_t position, const EqualTo& equalTo) {
    reserve(count_ + 1);
    size_t slot = home(hash);
    for (; slots_[slot].position != 0; slot = next(slot)) {
      if (slots_[slot].hash == hash && equalTo(slots_[slot].position - 1)) return false;
    }
    slots_[slot] = Slot{hash, position + 1};
    ++count_;
    return true;
  }

  // Whether `equalTo(p)` holds for a position p of that hash.
  template <typename EqualTo>
  [[nodiscard]] bool contains(size_t hash, const EqualTo& equalTo) const {
    if (count_ == 0) return false;
    for (size_t slot = home(hash); slots_[slot].position != 0; slot = next(slot)) {
      if (slots_[slot].hash == hash && equalTo(slots_[slot].position - 1)) return true;
    }
    return false;
  }

  [[nodiscard]] size_t size() const { return count_; }

 private:
  struct Slot {
    size_t hash = 0;
    size_t position = 0;  // one past the position; 0 for a free slot
  };

  // A power of two at least twice the count, so probes stay short.
  static size_t slotsFor(size_t count) {
    return count == 0 ? 0 : std::max<size_t>(8, std::bit_ceil(count * 2));
  }

  // Spreads hashes that are small integers (identity hashes) over the whole index.
  [[nodiscard]] size_t home(size_t hash) const {
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) &
           (slots_.size() - 1);
  }
  [[nodiscard]] size_t next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  void rehash(size_t size) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (const Slot& entry : old) {
      if (entry.position == 0) continue;
      size_t slot = home(entry.hash);
      while (slots_[slot].position != 0) slot = next(slot);
      slots_[slot] = entry;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// A set of elements in the order they were added.
template <typename Element, typename Hash = std::hash<Element>>
class ElementSet {
 public:
  using value_type = Element;
  using const_iterator = typename std::vector<Element>::const_iterator;
  using iterator = const_iterator;

  ElementSet() = default;
  ElementSet(std::initializer_list<Element> elements)
      : ElementSet(elements.begin(), elements.end()) {}
  template <typename Iterator>
  ElementSet(Iterator first, Iterator last) {
    using Category = typename std::iterator_traits<Iterator>::iterator_category;
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, Category>) {
      reserve(static_cast<size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) insert(*first);
  }

  void reserve(size_t count) {
    elements_.reserve(count);
    index_.reserve(count);
  }

  // Adds the element unless an equal one is there; true when it was added.
  bool insert(const Element& element) {
    const bool added = index_.insert(Hash{}(element), elements_.size(),
                                     [&](size_t at) { return elements_[at] == element; });
    if (added) elements_.push_back(element);
    return added;
  }

  [[nodiscard]] bool contains(const Element& element) const {
    if (elements_.empty()) return false;
    return index_.contains(Hash{}(element), [&](size_t at) { return elements_[at] == element; });
  }
  [[nodiscard]] size_t count(const Element& element) const { return contains(element) ? 1 : 0; }

  [[nodiscard]] size_t size() const { return elements_.size(); }
  [[nodiscard]] bool empty() const { return elements_.empty(); }
  [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }
  [[nodiscard]] const_iterator begin() const { return elements_.begin(); }
  [[nodiscard]] const_iterator end() const { return elements_.end(); }

 private:
  std::vector<Element> elements_;
  HashIndex index_;
};

}  // namespace velm::windows
