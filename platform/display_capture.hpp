// Screenshots of a part of one display with some applications' windows left out: what the
// quick-start program attaches to a pick. Blocking calls, for a background queue.
//
// Implementations: platform/linux (the X11 window stack composed from each window's own
// pixels through XComposite, so left-out windows leave no trace; refused where the server
// has no Composite extension) and tests/sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.hpp"
#include "platform/geometry.hpp"
#include "platform/images.hpp"

namespace velm::platform {

struct CaptureDisplay {
  DisplayID displayID = 0;
  // Global top-left points.
  Rect bounds;
  // Pixels per point.
  double pointPixelScale = 1;
  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

struct CaptureApplication {
  int32_t processID = 0;
  std::optional<std::string> bundleIdentifier;
  friend bool operator==(const CaptureApplication&, const CaptureApplication&) = default;
};

// The displays and the applications with windows on screen, in the service's order.
struct DisplayContent {
  std::vector<CaptureDisplay> displays;
  std::vector<CaptureApplication> applications;
};

// Any thread; each call blocks until the service has answered.
class DisplayCapture {
 public:
  virtual ~DisplayCapture() = default;
  // Whether this process may record the screen at all.
  [[nodiscard]] virtual bool mayCapture() const = 0;
  // Absent when the content cannot be listed.
  [[nodiscard]] virtual std::optional<DisplayContent> content() = 0;
  // The part `source` (points, in the display's own space: origin at its top left) of the
  // display, without the windows of the `excluded` processes and without the pointer,
  // scaled to `width` x `height` pixels. Absent when it cannot be taken, or the server
  // cannot leave the windows out.
  [[nodiscard]] virtual std::optional<Image> capture(const CaptureDisplay& display,
                                                     const std::vector<int32_t>& excluded,
                                                     const Rect& source, int width,
                                                     int height) = 0;
};

}  // namespace velm::platform
