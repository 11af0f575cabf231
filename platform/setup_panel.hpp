// The drawn permission-setup window: a small floating panel that shows what the setup
// controller computed (SetupPanelContent) and reports the user's clicks back. The panel
// decides nothing itself; it only applies the content, the frame and the movability it is
// given.
//
// Coordinates are the toolkit's screen coordinates: points, origin at the bottom left of
// the first screen, y upwards. An implementation converts to its own at its boundary.
//
// Implementations: platform/linux/gtk_setup_panel.hpp (GTK 3) and
// tests/sim/sim_setup_panel.hpp. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// Everything the panel shows, top to bottom.
struct SetupPanelContent {
  std::string title;  // the window's title, for the window list and accessibility
  std::string heading;
  std::string productName;
  struct Step {
    std::string title;  // "1. Accessibility"
    std::string badge;  // "✓ Allowed" or "Needs permission"
    bool granted = false;  // the badge's green look
    bool on = false;       // the step button is pressed in
    bool enabled = false;
    friend bool operator==(const Step&, const Step&) = default;
  };
  std::vector<Step> steps;
  Size badgeSize;  // the same for every badge
  std::string instructions;
  bool cardHidden = false;
  std::string cardName;
  std::string dragHint;
  bool settingsHidden = false;
  std::string openSettings;
  bool finderHidden = false;
  std::string showInFinder;
  std::string done;  // the Done or Close button
  // The content size the panel needs.
  Size size;

  friend bool operator==(const SetupPanelContent&, const SetupPanelContent&) = default;
};

// What the buttons do. The step buttons pass their index.
struct SetupPanelActions {
  std::function<void(size_t step)> selectStep;
  std::function<void()> openSettings;
  std::function<void()> showInFinder;
  std::function<void()> close;  // also Escape
};

// One screen: its whole frame and the part that windows may use.
struct ToolkitScreen {
  Rect frame;
  Rect visibleFrame;
  friend bool operator==(const ToolkitScreen&, const ToolkitScreen&) = default;
};

class SetupPanel {
 public:
  virtual ~SetupPanel() = default;

  // Once, before anything else: the actions and the path that a drag from the card carries
  // (as a file URI, copy).
  virtual void configure(SetupPanelActions actions, const std::string& dragPath) = 0;
  virtual void apply(const SetupPanelContent& content) = 0;

  // The panel's frame for a content area of `size`.
  [[nodiscard]] virtual Size frameSizeForContentSize(Size size) const = 0;
  [[nodiscard]] virtual Rect frame() const = 0;
  virtual void setFrameOrigin(Point origin) = 0;
  virtual void setFrame(Rect frame) = 0;

  [[nodiscard]] virtual bool isMovable() const = 0;
  virtual void setMovable(bool movable) = 0;
  [[nodiscard]] virtual bool isMovableByWindowBackground() const = 0;
  virtual void setMovableByWindowBackground(bool movable) = 0;
  // True while a drag from the card lasts.
  [[nodiscard]] virtual bool ignoresMouseEvents() const = 0;

  // Brings the panel to the front without taking the keyboard focus from anyone.
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
  virtual void invalidateShadow() = 0;

  // The toolkit's screens, the first holding the menu bar (its frame's top is the
  // window server's y = 0); the main screen; the screen that holds most of the panel.
  [[nodiscard]] virtual std::vector<ToolkitScreen> screens() const = 0;
  [[nodiscard]] virtual std::optional<ToolkitScreen> mainScreen() const = 0;
  [[nodiscard]] virtual std::optional<ToolkitScreen> panelScreen() const = 0;
  // A bit per mouse button held down now; 0 when none is.
  [[nodiscard]] virtual unsigned pressedMouseButtons() const = 0;
};

}  // namespace velm::platform
