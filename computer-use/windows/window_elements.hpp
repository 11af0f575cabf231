// One window's element table: the elements the last tree read numbered, the actions each
// line showed, and how long the numbers stay valid.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/windows/numbered_table.hpp"
#include "platform/accessibility.hpp"

namespace velm::windows {

// Shared by reference (shared_ptr) between an application binding's table map and a
// window binding's context; worker queue only.
class WindowElements {
 public:
  static constexpr double lifetimeSeconds = 15;

  explicit WindowElements(platform::AXElement root) : root(std::move(root)) {}

  // The window root of the match the table was made for.
  platform::AXElement root;
  // The elements numbered by the last successful read, and the action names written on
  // each one's line (an element-action step accepts only those). Same keys after a read.
  NumberedTable<platform::AXElement> refs;
  NumberedTable<std::vector<std::string>> listed;
  // Uptime seconds until which the numbers resolve: the last read's completion plus 15;
  // 0 for a new table.
  double expires = 0;
};

}  // namespace velm::windows
