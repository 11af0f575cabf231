// Window focus on X11: with a window manager that announces _NET_ACTIVE_WINDOW (through a
// live _NET_SUPPORTING_WM_CHECK window), a client message asking it to activate the window
// as a pager would, which the manager honours as the user's request; without one, the X
// input focus set on the window directly (the focus then reverts to its parent when it
// goes). Uses the desktop services' shared connection; any thread.
#pragma once

#include "platform/window_focus.hpp"

namespace velm::platform {

class X11WindowFocus final : public WindowFocus {
 public:
  bool makeKey(uint32_t window) override;
};

}  // namespace velm::platform
