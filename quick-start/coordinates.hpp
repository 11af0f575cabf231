// The two coordinate spaces of the quick-start program: global top-left (the pick reader's:
// origin at the top left of the primary screen, y down) and the window system's bottom-left
// (screens, panels, the pointer: origin at the bottom left of the primary screen, y up).
// The primary screen is the first of the list.
#pragma once

#include <vector>

#include "platform/geometry.hpp"
#include "platform/panel_workspace.hpp"

namespace velm::quickstart {

// The height of the first screen's frame; 0 without screens.
[[nodiscard]] inline double primaryHeight(const std::vector<platform::PanelScreen>& screens) {
  return screens.empty() ? 0 : screens.front().frame.height;
}

// A window-system point in global top-left coordinates.
[[nodiscard]] inline platform::Point topLeft(platform::Point point, double primaryHeight) {
  return {point.x, primaryHeight - point.y};
}

// A global top-left rectangle in window-system coordinates.
[[nodiscard]] inline platform::Rect bottomLeft(const platform::Rect& rect, double primaryHeight) {
  return {rect.minX(), primaryHeight - rect.maxY(), rect.width, rect.height};
}

// Whether the pointer lies in a window-system rectangle: the left and top edges belong to
// it, the right and bottom ones do not (the pointer's point is the pixel below it).
[[nodiscard]] inline bool mouseInRect(platform::Point point, const platform::Rect& rect) {
  if (rect.isEmpty()) return false;
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y > rect.minY() &&
         point.y <= rect.maxY();
}

}  // namespace velm::quickstart
