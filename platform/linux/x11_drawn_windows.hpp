// Drawn windows on X11: override-redirect top-levels (no window manager places, frames or
// focuses them) painted with cairo, shaped with the Shape extension to what they draw, with
// an empty input shape so that every click goes through to the window below.
//
// Contents: each redraw paints the window's image into a pixmap that becomes the window's
// background, so the X server itself repaints any exposed part and no event needs reading.
// With a compositing manager the window has a 32-bit visual and real translucency (its
// alpha in _NET_WM_WINDOW_OPACITY). Without one (a plain virtual display), translucency is
// drawn as a stipple: a pixel is part of the shape when its alpha times the window's alpha
// passes an ordered-dither threshold, and it shows its colour at full strength.
//
// Frames convert between the toolkit's bottom-left space and root coordinates with the
// main display's height: the bottom of the primary monitor.
//
// Each window is marked as this process's (_NET_WM_PID, WM_CLIENT_MACHINE), so the window
// list attributes it to the agent and the rules for the agent's own windows apply, and as a
// normal window (_NET_WM_WINDOW_TYPE_NORMAL), so it is listed at the normal level like any
// window it is stacked among. Taking no input, it is never what a hit test finds.
//
// One connection of its own, used from the main thread only.
#pragma once

#include <memory>

#include "platform/drawn_window.hpp"

namespace velm::platform {

namespace x11 {
class Connection;
}

class X11DrawnWindows final : public DrawnWindows {
 public:
  // Opens a connection to DISPLAY; without one every makePanel gives null.
  X11DrawnWindows();
  ~X11DrawnWindows() override;

  std::unique_ptr<DrawnWindow> makePanel(Size size, std::function<void(Canvas&)> draw) override;
  double mainDisplayHeight() const override;

 private:
  struct Surface;
  std::shared_ptr<x11::Connection> connection_;
  std::unique_ptr<Surface> surface_;  // chosen at the first window
};

}  // namespace velm::platform
