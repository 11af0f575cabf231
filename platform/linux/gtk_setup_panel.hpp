// The permission-setup panel as a GTK 3 window: an undecorated, always-on-top utility
// window without a taskbar entry, drawn light and opaque (a virtual display has no
// compositor, so the translucent look is drawn as the blend it would show over a light
// desktop). Its widgets follow the column of the content model: header, step buttons with
// their badges, separator, instructions, the card a drag of the application starts from
// (a file URI, copy), and the buttons; Escape closes. While floating it moves with a press
// and drag on its background (done here, as there may be no window manager to ask).
//
// Coordinates: the toolkit's screen space is X's root space flipped against the bottom of
// the primary monitor (the first screen), as the desktop's screens are; frames convert
// here and nowhere else. Main thread only; needs gtk_init() (initializeGtk()).
#pragma once

#include <memory>
#include <string>

#include "platform/setup_panel.hpp"

namespace velm::platform {

// gtk_init_check(): false when no display can be opened. Main thread.
[[nodiscard]] bool initializeGtk();

class GtkSetupPanel final : public SetupPanel {
 public:
  GtkSetupPanel();
  ~GtkSetupPanel() override;
  GtkSetupPanel(const GtkSetupPanel&) = delete;
  GtkSetupPanel& operator=(const GtkSetupPanel&) = delete;

  void configure(SetupPanelActions actions, const std::string& dragPath) override;
  void apply(const SetupPanelContent& content) override;
  Size frameSizeForContentSize(Size size) const override { return size; }
  Rect frame() const override;
  void setFrameOrigin(Point origin) override;
  void setFrame(Rect frame) override;
  bool isMovable() const override;
  void setMovable(bool movable) override;
  bool isMovableByWindowBackground() const override;
  void setMovableByWindowBackground(bool movable) override;
  bool ignoresMouseEvents() const override;
  void orderFrontRegardless() override;
  void orderOut() override;
  void invalidateShadow() override {}
  std::vector<ToolkitScreen> screens() const override;
  std::optional<ToolkitScreen> mainScreen() const override;
  std::optional<ToolkitScreen> panelScreen() const override;
  unsigned pressedMouseButtons() const override;

  // The X window id once shown (0 before), for tests and screenshots.
  [[nodiscard]] unsigned long xWindow() const;
  // Handles the toolkit's pending events; for tests that drive the window themselves.
  static void processEvents();
  // Saves the window's pixels as a PNG; false when it is not shown or cannot be written.
  bool saveScreenshot(const std::string& path) const;

  struct Widgets;

 private:
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace velm::platform
