// Giving a window of another application the keyboard focus: the platform's form of making
// a bound window its application's main window, for the input path's focus recovery.
//
// Implementations: platform/linux (the window manager's _NET_ACTIVE_WINDOW where one
// answers, else the X input focus) and tests/sim (records the requests). Any thread.
#pragma once

#include <cstdint>

namespace velm::platform {

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  // Asks for window `window` (a number of the window list) to become the focused window.
  // True when the request was made; whether the focus moved is for the caller to read.
  [[nodiscard]] virtual bool makeKey(uint32_t window) = 0;
};

}  // namespace velm::platform
