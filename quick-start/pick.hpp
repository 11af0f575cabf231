// What the user picked in pick mode, and one window under a point.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::quickstart {

// All rectangles in global top-left coordinates.
struct Pick {
  // The description, sent to the host as the pick's "context".
  std::map<std::string, std::string> fields;
  // The picked element, window or area.
  platform::Rect frame;
  // Secure text fields inside the pick, blacked out in its screenshot.
  std::vector<platform::Rect> secure;
  // The owning application's name; empty when it or its name is missing.
  std::string appName;
  // The owning process; 0 for an area without an owner.
  int32_t pid = 0;
  // The pick lies on an application whose contents are refused.
  bool blocked = false;
  // One line for display.
  std::string summary;

  friend bool operator==(const Pick&, const Pick&) = default;
};

struct WindowHit {
  int32_t pid = 0;
  platform::Rect bounds;
  // The window server's name of the window.
  std::optional<std::string> title;
  // The window level; 0 for ordinary application windows.
  int64_t layer = 0;

  friend bool operator==(const WindowHit&, const WindowHit&) = default;
};

}  // namespace velm::quickstart
