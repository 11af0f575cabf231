// Windows the program draws itself that float over other applications' windows: borderless,
// never key, transparent to input, drawn through a Canvas. The virtual pointer's panels are
// such windows.
//
// Frames are in the toolkit's coordinates (points, origin at the bottom left of the main
// display, y upwards); mainDisplayHeight() is the height that flips them into the window
// server's top-left space.
//
// Everything here runs on the main thread. Implementations: X11 + cairo on Linux
// (platform/linux/x11_drawn_windows.hpp), the simulated windows of the tests
// (tests/sim/sim_drawn_windows.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/canvas.hpp"
#include "platform/geometry.hpp"

namespace velm::platform {

// Where a window goes in the stack relative to another one, or out of it.
enum class WindowOrdering { above, below, out };

class DrawnWindow {
 public:
  virtual ~DrawnWindow() = default;
  // The window-server number of the window (as in kCGWindowNumber), absent while it has none.
  [[nodiscard]] virtual std::optional<uint32_t> windowNumber() const = 0;
  [[nodiscard]] virtual Rect frame() const = 0;
  virtual void setFrameOrigin(Point origin) = 0;
  // Opacity of the whole window, 0 to 1.
  virtual void setAlpha(double alpha) = 0;
  // Puts the window on screen directly above or below the window numbered `relativeTo`, or
  // takes it off screen (`out`, which ignores the number).
  virtual void order(WindowOrdering ordering, uint32_t relativeTo) = 0;
  // Whether the window is on screen (ordered in and not closed).
  [[nodiscard]] virtual bool isVisible() const = 0;
  // Asks for the window's contents to be drawn again soon.
  virtual void setNeedsDisplay() = 0;
  // Takes the window off screen for good; later calls do nothing.
  virtual void close() = 0;
};

class DrawnWindows {
 public:
  virtual ~DrawnWindows() = default;
  // A new window of `size` at the origin, off screen, whose contents `draw` paints (over a
  // cleared canvas of that size, y downward) whenever the window needs display. Null when no
  // window can be made. The window does not outlive this object.
  [[nodiscard]] virtual std::unique_ptr<DrawnWindow> makePanel(Size size,
                                                               std::function<void(Canvas&)> draw) = 0;
  // The height of the main display, which flips frames between the two coordinate spaces.
  [[nodiscard]] virtual double mainDisplayHeight() const = 0;
};

}  // namespace velm::platform
