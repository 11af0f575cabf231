// What the quick-start program asks of the desktop around its windows: the screens with
// their visible frames and backing scale, the pointer's position, the reduce-motion
// setting, the system beep and whether the program may read other applications.
#pragma once

#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// One screen in the window system's coordinates (bottom left of the first screen, y up).
struct PanelScreen {
  Rect frame;
  // The frame less the desktop's panels and docks.
  Rect visibleFrame;
  double scale = 1;
  friend bool operator==(const PanelScreen&, const PanelScreen&) = default;
};

// Any thread; each call makes one read.
class PanelWorkspace {
 public:
  virtual ~PanelWorkspace() = default;
  // The screens, the first being the primary one; empty when there are none.
  [[nodiscard]] virtual std::vector<PanelScreen> screens() const = 0;
  // The pointer in window-system coordinates.
  [[nodiscard]] virtual Point mouseLocation() const = 0;
  [[nodiscard]] virtual bool reduceMotion() const = 0;
  virtual void beep() = 0;
  // Whether this process is a trusted accessibility client.
  [[nodiscard]] virtual bool accessibilityTrusted() const = 0;
};

}  // namespace velm::platform
