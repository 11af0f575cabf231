// A setup panel that keeps what it was given: the last content, the frame and how it was
// set, the movability, whether it is on screen, and the actions, which a test calls as a
// user's click would. Screens, the pressed buttons and a drag in progress are set by the
// test. Frame and content sizes are the same (the panel has no decorations).
//
// Default screen: one, frame 0,0 1440x900, visible frame 0,0 1440x875 (a 25-point menu
// bar at the top). Main-queue object, as the real panel: one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/setup_panel.hpp"

namespace velm::sim {

class SimSetupPanel final : public platform::SetupPanel {
 public:
  SimSetupPanel();

  void configure(platform::SetupPanelActions actions, const std::string& dragPath) override;
  void apply(const platform::SetupPanelContent& content) override;
  platform::Size frameSizeForContentSize(platform::Size size) const override { return size; }
  platform::Rect frame() const override { return frame_; }
  void setFrameOrigin(platform::Point origin) override;
  void setFrame(platform::Rect frame) override;
  bool isMovable() const override { return movable_; }
  void setMovable(bool movable) override;
  bool isMovableByWindowBackground() const override { return movableByBackground_; }
  void setMovableByWindowBackground(bool movable) override;
  bool ignoresMouseEvents() const override { return ignoresMouse; }
  void orderFrontRegardless() override;
  void orderOut() override;
  void invalidateShadow() override { ++shadowInvalidations; }
  std::vector<platform::ToolkitScreen> screens() const override { return screenList; }
  std::optional<platform::ToolkitScreen> mainScreen() const override;
  std::optional<platform::ToolkitScreen> panelScreen() const override;
  unsigned pressedMouseButtons() const override { return pressedButtons; }

  // Set by tests.
  std::vector<platform::ToolkitScreen> screenList;
  std::optional<size_t> mainIndex = 0;
  bool ignoresMouse = false;
  unsigned pressedButtons = 0;
  // The user dragging the panel somewhere (as a window manager would move it).
  void moveByUser(platform::Point origin) { frame_.x = origin.x, frame_.y = origin.y; }

  // Read by tests.
  platform::SetupPanelActions actions;
  std::string dragPath;
  int configures = 0;
  std::optional<platform::SetupPanelContent> content;
  int applies = 0;
  bool visible = false;
  int frontOrders = 0;
  int shadowInvalidations = 0;
  int originMoves = 0;
  int frameSets = 0;
  int movabilityChanges = 0;

 private:
  platform::Rect frame_{0, 0, 424, 300};
  bool movable_ = true;
  bool movableByBackground_ = false;
};

}  // namespace velm::sim
