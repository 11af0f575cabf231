// The pick-mode overlay windows: one borderless, transparent window per screen above
// everything else, drawing a frame of the overlay scene that its owner describes, and
// passing the pointer and key events it receives back. The scene's logic lives with its
// owner; a window only draws what it is given.
//
// Implementations: platform/linux (override-redirect ARGB X11 windows drawn with cairo) and
// a recording one in the tests. Every method is called on the main queue; events arrive
// there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.hpp"

namespace velm::platform {

struct OverlayColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  friend bool operator==(const OverlayColor&, const OverlayColor&) = default;
};

// A rounded rectangle in the window's bottom-left coordinates.
struct RoundedRect {
  Rect rect;
  double radius = 0;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// What the window draws at one moment, bottom to top. All geometry in the window's own
// coordinates: points, origin at its bottom left, y up.
struct OverlayFrame {
  // The dimming of the whole window, less the hole when there is one.
  OverlayColor dimColor;
  double dimOpacity = 1;
  std::optional<RoundedRect> hole;
  // The outline.
  std::optional<RoundedRect> box;
  OverlayColor boxStroke;
  OverlayColor boxFill;
  double boxLineWidth = 2;
  // The final sweep: the part of the outline's perimeter from strokeStart to strokeEnd
  // (fractions, starting at the top-left corner's end and running clockwise).
  std::optional<RoundedRect> sweep;
  double sweepStart = 0;
  double sweepEnd = 0;
  // The caption: a rounded background and its text, inset (8, 3).
  std::optional<Rect> caption;
  std::string captionText;
  // The badge's top-left corner, 22 by 22 points, with the mark inside.
  std::optional<Point> badge;

  friend bool operator==(const OverlayFrame&, const OverlayFrame&) = default;
};

// The events of one overlay window.
class OverlayEvents {
 public:
  virtual ~OverlayEvents() = default;
  virtual void mouseMoved() = 0;
  virtual void leftMouseDown() = 0;
  virtual void mouseDragged() = 0;
  virtual void leftMouseUp() = 0;
  virtual void rightMouseDown() = 0;
  // A key press; `escape` for the Escape key. Other keys are ignored.
  virtual void keyDown(bool escape) = 0;
};

class PickOverlayWindow {
 public:
  virtual ~PickOverlayWindow() = default;
  // The frame source is asked for a frame whenever the window draws; `animating` asks the
  // window to keep drawing (at the display's pace) until the source says otherwise.
  virtual void setContent(std::function<OverlayFrame()> frame, std::function<bool()> animating,
                          OverlayEvents* events) = 0;
  // Draws again now; starts the redraw timer when the content is animating.
  virtual void setNeedsDisplay() = 0;
  virtual void orderFront() = 0;
  // Takes the keyboard (and, on Linux, the pointer) so Escape and clicks reach it.
  virtual void makeKey() = 0;
  virtual void orderOut() = 0;
  // From now on pointer events pass through the window to what lies below.
  virtual void ignoreMouseEvents() = 0;
  // Drops to the floating windows' level.
  virtual void lowerToFloating() = 0;
  // The window's frame in the window system's bottom-left coordinates.
  [[nodiscard]] virtual Rect frame() const = 0;
};

// Makes overlay windows. `mark` is the badge image's path (drawn white), when there is one.
class PickOverlayWindows {
 public:
  virtual ~PickOverlayWindows() = default;
  [[nodiscard]] virtual std::unique_ptr<PickOverlayWindow> create(
      Rect frame, double scale, const std::optional<std::string>& mark) = 0;
};

}  // namespace velm::platform
