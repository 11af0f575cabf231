// The element-number counter of one application binding, shared by all its windows.
#pragma once

#include <cstdint>

namespace velm::windows {

// Numbers run 1, 2, 3, ... in allocation order and are never reused while the binding
// lives. Held by reference (shared_ptr) by the binding and its windows' contexts; worker
// queue only.
class ElementNumbers {
 public:
  [[nodiscard]] int64_t allocate() { return next_++; }
  [[nodiscard]] int64_t next() const { return next_; }

 private:
  int64_t next_ = 1;
};

}  // namespace velm::windows
