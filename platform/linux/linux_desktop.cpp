#include "platform/linux/linux_desktop.hpp"

namespace velm::platform {

std::optional<WindowList> LinuxDesktop::windowList(uint32_t, uint32_t) const { return std::nullopt; }

// The levels keep the window server's conventional order (Dock < screen saver < shielding
// < cursor), so the checks rank windows the same way once there are windows to rank.
int32_t LinuxDesktop::windowLevel(WindowLevelKey key) const {
  switch (key) {
    case WindowLevelKey::kCGDockWindowLevelKey: return 20;
    case WindowLevelKey::kCGScreenSaverWindowLevelKey: return 1000;
    case WindowLevelKey::kCGCursorWindowLevelKey: return 2147483630;
  }
  return 0;
}

int32_t LinuxDesktop::shieldingWindowLevel() const { return 2147483628; }
std::optional<RowDictionary> LinuxDesktop::currentSession() const { return std::nullopt; }
bool LinuxDesktop::mainDisplayAsleep() const { return false; }
std::optional<FrontmostApplication> LinuxDesktop::frontmostApplication() const {
  return std::nullopt;
}

std::optional<uint32_t> LinuxDesktop::activeDisplayCount() const { return std::nullopt; }
std::optional<std::vector<DisplayID>> LinuxDesktop::activeDisplayList(uint32_t) const {
  return std::nullopt;
}
Rect LinuxDesktop::displayBounds(DisplayID) const { return Rect::null(); }
std::vector<Screen> LinuxDesktop::screens() const { return {}; }
int64_t LinuxDesktop::windowNumberAt(Point, int64_t) const { return 0; }

std::optional<RunningApplication> LinuxDesktop::application(int32_t) const { return std::nullopt; }

std::optional<RowDictionary> LinuxDesktop::validSigningInformation(int32_t, std::string_view) const {
  return std::nullopt;
}

}  // namespace velm::platform
