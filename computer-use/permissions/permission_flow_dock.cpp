// The placement half of PermissionFlow: the dock timer, the search for the settings
// window and the panel's frame.
#include <algorithm>
#include <chrono>
#include <set>

#include "computer-use/permissions/permission_flow.hpp"
#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::permissions {
namespace {

double overlapArea(const platform::Rect& a, const platform::Rect& b) {
  const platform::Rect shared = a.intersection(b);
  return shared.isNull() ? 0 : shared.width * shared.height;
}

platform::Size sizeOf(const platform::Rect& frame) { return {frame.width, frame.height}; }

}  // namespace

void PermissionFlow::scheduleDock(double interval) {
  if (closing_ || interval == dockInterval_) return;
  if (dockTimer_) dockTimer_->cancel();
  dockInterval_ = interval;
  const platform::Duration every =
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(interval));
  const platform::Duration tolerance =
      interval <= fastDockInterval
          ? platform::Duration::zero()
          : std::chrono::duration_cast<platform::Duration>(
                std::chrono::duration<double>(0.2 * interval));
  const std::weak_ptr<PermissionFlow> weak = weak_from_this();
  dockTimer_ = services_.timers.schedule(services_.main, services_.timers.now() + every, every,
                                         tolerance, [weak] {
                                           if (auto self = weak.lock()) self->dockTick();
                                         });
}

void PermissionFlow::dockTick() {
  const double tick = now();
  if (updatePlacement(std::nullopt)) fastDockUntil_ = tick + changeFastPeriod;
  double next = slowDockInterval;
  if (services_.panel.pressedMouseButtons() != 0 || tick < fastDockUntil_) {
    next = fastDockInterval;
  } else if (const std::optional<platform::FrontmostApplication> front =
                 services_.windowServer.frontmostApplication();
             front && front->bundleIdentifier &&
             std::find(services_.settingsIdentifiers.begin(), services_.settingsIdentifiers.end(),
                       *front->bundleIdentifier) != services_.settingsIdentifiers.end()) {
    next = frontDockInterval;
  }
  scheduleDock(next);
}

bool PermissionFlow::updatePlacement(std::optional<platform::Size> contentSize) {
  platform::SetupPanel& panel = services_.panel;
  const platform::Rect frame = panel.frame();
  const platform::Size size =
      contentSize ? panel.frameSizeForContentSize(*contentSize) : sizeOf(frame);
  const std::vector<platform::ToolkitScreen> screens = panel.screens();

  if (panel.ignoresMouseEvents() || screens.empty()) {
    if (size == sizeOf(frame)) return false;
    std::optional<platform::ToolkitScreen> screen = panel.panelScreen();
    if (!screen) screen = panel.mainScreen();
    panel.setFrame(resizeFloatingPermissionPanel(
        frame, size, screen ? std::optional<platform::Rect>(screen->visibleFrame) : std::nullopt));
    return false;
  }

  const double primaryTop = screens.front().frame.maxY();
  const std::optional<platform::Rect> settings = settingsFrame(primaryTop);
  const bool changed = settings != lastSettingsFrame_;
  lastSettingsFrame_ = settings;

  std::optional<platform::ToolkitScreen> chosen;
  if (settings) {
    chosen = screens.front();
    double best = overlapArea(screens.front().frame, *settings);
    for (const platform::ToolkitScreen& screen : screens) {
      const double area = overlapArea(screen.frame, *settings);
      if (area > best) {
        best = area;
        chosen = screen;
      }
    }
  } else {
    const std::optional<platform::ToolkitScreen> own = panel.panelScreen();
    if (dockState_ == PermissionPanelDockState::unpositioned || !own) {
      chosen = panel.mainScreen();
      if (!chosen) chosen = screens.front();
    } else {
      chosen = own;
    }
  }

  const PermissionPanelDockUpdate next =
      update(dockState_, settings, frame, size, chosen->visibleFrame);
  dockState_ = next.state;
  if (panel.isMovable() != next.isMovable()) panel.setMovable(next.isMovable());
  if (panel.isMovableByWindowBackground() != next.isMovableByWindowBackground()) {
    panel.setMovableByWindowBackground(next.isMovableByWindowBackground());
  }
  if (next.frame && *next.frame != frame) {
    if (sizeOf(*next.frame) == sizeOf(frame)) {
      panel.setFrameOrigin({next.frame->x, next.frame->y});
    } else {
      panel.setFrame(*next.frame);
    }
    return true;
  }
  return changed;
}

std::optional<platform::Rect> PermissionFlow::settingsFrame(double primaryTop) {
  const platform::WindowServer& server = services_.windowServer;
  if (settingsWindow_) {
    if (const std::optional<platform::WindowList> rows =
            server.windowList(platform::kCGWindowListOptionIncludingWindow, settingsWindow_->id)) {
      for (const platform::WindowListRow& row : *rows) {
        if (platform::uint32Field(row, platform::kCGWindowNumber) != settingsWindow_->id) continue;
        if (platform::int32Field(row, platform::kCGWindowOwnerPID) != settingsWindow_->pid) break;
        if (platform::booleanField(row, platform::kCGWindowIsOnscreen) != true) break;
        if (const std::optional<platform::Rect> frame = extractSettingsFrame(row, primaryTop)) {
          return frame;
        }
        break;
      }
    }
  }
  settingsWindow_.reset();

  std::set<int32_t> pids;
  for (const std::string& identifier : services_.settingsIdentifiers) {
    for (int32_t pid : services_.workspace.runningApplications(identifier)) pids.insert(pid);
  }
  if (pids.empty()) return std::nullopt;
  const std::optional<platform::WindowList> rows = windows::onScreen(server);
  if (!rows) return std::nullopt;
  for (const platform::WindowListRow& row : *rows) {
    const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (!pid || !pids.contains(*pid)) continue;
    const std::optional<platform::Rect> frame = extractSettingsFrame(row, primaryTop);
    if (!frame) continue;
    if (const std::optional<uint32_t> number = platform::uint32Field(row, platform::kCGWindowNumber)) {
      settingsWindow_ = SettingsWindow{*number, *pid};
    }
    return frame;
  }
  return std::nullopt;
}

}  // namespace velm::permissions
