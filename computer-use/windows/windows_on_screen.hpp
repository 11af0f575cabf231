// The on-screen window list that the desktop check, the permission setup and the virtual
// pointer read. Header-only, so the link code can read it without linking the window model.
#pragma once

#include <optional>

#include "platform/window_server.hpp"

namespace velm::windows {

// The on-screen windows without desktop elements, front to back, as the server's rows;
// absent when the list cannot be read. Any thread; no side effects.
[[nodiscard]] inline std::optional<platform::WindowList> onScreen(
    const platform::WindowServer& server) {
  return server.windowList(
      platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements,
      platform::kCGNullWindowID);
}

}  // namespace velm::windows
