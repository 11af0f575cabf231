// The displays: the active displays with their bounds, the screens as the application
// toolkit arranges them, and the topmost window at a point.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

using DisplayID = uint32_t;

// One screen in the toolkit's coordinates: points, origin at the bottom left of the first
// screen, y upwards.
struct Screen {
  Rect frame;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// Every method may be called from any thread and makes one read; none waits. The object
// outlives its callers.
class Displays {
 public:
  virtual ~Displays() = default;

  // The number of active displays, absent when it cannot be read.
  [[nodiscard]] virtual std::optional<uint32_t> activeDisplayCount() const = 0;
  // At most `capacity` active displays, in the system's order; absent on an error.
  [[nodiscard]] virtual std::optional<std::vector<DisplayID>> activeDisplayList(
      uint32_t capacity) const = 0;
  // A display's bounds in global window-server points (origin at the top left of the main
  // display, y downwards); a null rectangle for an unknown display.
  [[nodiscard]] virtual Rect displayBounds(DisplayID display) const = 0;

  // The screens, the first being the one that holds the menu bar; empty when there are none.
  [[nodiscard]] virtual std::vector<Screen> screens() const = 0;
  // The number of the topmost window at `point` (toolkit coordinates) among the windows
  // below `belowWindow` (0: all windows of every process); the toolkit's own integer, which
  // may lie outside the window numbers' range, and 0 when no window is there.
  [[nodiscard]] virtual int64_t windowNumberAt(Point point, int64_t belowWindow) const = 0;
};

}  // namespace velm::platform
