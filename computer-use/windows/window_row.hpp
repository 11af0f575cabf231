// The two views of one window: a row of the window server's list and a window element of
// the application's accessibility tree. Frames are compared exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/geometry.hpp"

namespace velm::windows {

// One window-server window, as the listing keeps it.
struct WindowRow {
  uint32_t id = 0;  // the window number; 0 is never a window
  int32_t pid = 0;
  platform::Rect bounds;  // global screen points, top-left origin
  bool visible = false;
  std::optional<std::string> title;
  int32_t layer = 0;

  // At most 100 points wide and 32 high: small enough to be a capture badge.
  [[nodiscard]] bool fitsCaptureBadge() const {
    const platform::Rect frame = bounds.standardized();
    return frame.width <= 100 && frame.height <= 32;
  }

  friend bool operator==(const WindowRow&, const WindowRow&) = default;
};

// One eligible accessibility window of a process; lists of roots run parallel to the list
// of elements they were made from.
struct WindowRoot {
  platform::Rect bounds;
  std::optional<std::string> title;  // "AXTitle" when it is a string

  friend bool operator==(const WindowRoot&, const WindowRoot&) = default;
};

}  // namespace velm::windows
