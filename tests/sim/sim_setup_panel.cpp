#include "tests/sim/sim_setup_panel.hpp"

namespace velm::sim {

SimSetupPanel::SimSetupPanel() : screenList{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}} {}

void SimSetupPanel::configure(platform::SetupPanelActions given, const std::string& path) {
  actions = std::move(given);
  dragPath = path;
  ++configures;
}

void SimSetupPanel::apply(const platform::SetupPanelContent& given) {
  content = given;
  ++applies;
}

void SimSetupPanel::setFrameOrigin(platform::Point origin) {
  frame_.x = origin.x;
  frame_.y = origin.y;
  ++originMoves;
}

void SimSetupPanel::setFrame(platform::Rect frame) {
  frame_ = frame;
  ++frameSets;
}

void SimSetupPanel::setMovable(bool movable) {
  movable_ = movable;
  ++movabilityChanges;
}

void SimSetupPanel::setMovableByWindowBackground(bool movable) {
  movableByBackground_ = movable;
  ++movabilityChanges;
}

void SimSetupPanel::orderFrontRegardless() {
  visible = true;
  ++frontOrders;
}

void SimSetupPanel::orderOut() { visible = false; }

std::optional<platform::ToolkitScreen> SimSetupPanel::mainScreen() const {
  if (!mainIndex || *mainIndex >= screenList.size()) return std::nullopt;
  return screenList[*mainIndex];
}

std::optional<platform::ToolkitScreen> SimSetupPanel::panelScreen() const {
  // The screen holding most of the panel, as the toolkit answers; none when off every one.
  std::optional<platform::ToolkitScreen> best;
  double bestArea = 0;
  for (const platform::ToolkitScreen& screen : screenList) {
    const platform::Rect shared = screen.frame.intersection(frame_);
    const double area = shared.isNull() ? 0 : shared.width * shared.height;
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  return best;
}

}  // namespace velm::sim
