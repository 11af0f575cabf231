// Where the setup panel stands: beside the settings window when one is on screen (to its
// right, else its left, else below it, never on it when that can be avoided), else at the
// top right of the screen where the user may drag it. Pure geometry in the toolkit's
// coordinates (origin bottom left, y upwards).
#pragma once

#include <optional>

#include "platform/geometry.hpp"
#include "platform/window_server.hpp"

namespace velm::permissions {

// The gap between the panel and the settings window, and between the floating panel and
// the visible frame's top and right edges.
inline constexpr double dockGap = 12;
// A settings window counts only when wider and taller than this.
inline constexpr double minimumSettingsSide = 200;

enum class PermissionPanelDockState { unpositioned, floating, docked };

struct PermissionPanelDockUpdate {
  PermissionPanelDockState state = PermissionPanelDockState::unpositioned;
  // The panel's new frame; nothing leaves the frame alone.
  std::optional<platform::Rect> frame;

  [[nodiscard]] bool isMovable() const { return state == PermissionPanelDockState::floating; }
  [[nodiscard]] bool isMovableByWindowBackground() const { return isMovable(); }

  friend bool operator==(const PermissionPanelDockUpdate&, const PermissionPanelDockUpdate&) =
      default;
};

// `point` moved into `visible` for a rectangle of `size`; a rectangle larger than `visible`
// keeps its left or bottom edge on visible's.
[[nodiscard]] platform::Point clamp(platform::Point point, platform::Size size,
                                    const platform::Rect& visible);

// The next state and frame from `state`, with the settings window's frame (if any), the
// panel's current frame, the wanted size and the visible frame of the chosen screen.
[[nodiscard]] PermissionPanelDockUpdate update(PermissionPanelDockState state,
                                               const std::optional<platform::Rect>& settings,
                                               const platform::Rect& frame, platform::Size size,
                                               const platform::Rect& visible);

// The docked (or, without settings, top-right) origin of a panel of `size`.
[[nodiscard]] platform::Point dockPermissionPanel(platform::Size size,
                                                  const std::optional<platform::Rect>& settings,
                                                  const platform::Rect& visible);

// `frame` resized to `size` keeping its top-left corner, pulled into `visible` when given.
[[nodiscard]] platform::Rect resizeFloatingPermissionPanel(
    const platform::Rect& frame, platform::Size size,
    const std::optional<platform::Rect>& visible);

// The frame of a window-server row that can be a settings window: layer 0, bounds more
// than 200 points each way; converted from the server's top-left space with primaryTop
// (the first screen's top). Nothing otherwise.
[[nodiscard]] std::optional<platform::Rect> extractSettingsFrame(const platform::WindowListRow& row,
                                                                 double primaryTop);

}  // namespace velm::permissions
