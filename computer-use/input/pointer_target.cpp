#include "computer-use/input/pointer_target.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/window_server_rows.hpp"

namespace velm::input {

using platform::Rect;
using platform::WindowListRow;

windows::WindowRow pointerTarget(platform::Point point, const windows::WindowRow& window,
                                 const platform::WindowList& rows, const PopupBounds& popupBounds,
                                 const StackEnvironment& environment) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) throw link::Failure("window_coordinate_out_of_bounds");
  const auto numberOf = [](const WindowListRow& row) { return platform::uint32Field(row, platform::kCGWindowNumber); };
  const auto pidOf = [](const WindowListRow& row) { return platform::int32Field(row, platform::kCGWindowOwnerPID); };

  std::optional<size_t> listed;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (numberOf(rows[i]) != window.id) continue;
    if (listed) throw link::Failure("window_unavailable");
    listed = i;
  }
  if (!listed) throw link::Failure("window_unavailable");
  if (pidOf(rows[*listed]) != window.pid || link::WindowServerRows::bounds(rows[*listed]) != window.bounds) {
    throw link::Failure("window_unavailable");
  }

  const int32_t screenSaver = environment.server.windowLevel(platform::WindowLevelKey::kCGScreenSaverWindowLevelKey);
  for (size_t i = 0; i < *listed; ++i) {
    const WindowListRow& row = rows[i];
    const std::optional<Rect> bounds = link::WindowServerRows::bounds(row);
    if (!bounds || !bounds->contains(point)) continue;
    const std::optional<uint32_t> number = numberOf(row);
    const std::optional<int32_t> pid = pidOf(row);
    const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
    if (!number || !pid || !layer) continue;
    const platform::RowValue* alphaValue = platform::field(row, platform::kCGWindowAlpha);
    const std::optional<double> alpha = alphaValue != nullptr ? alphaValue->real() : std::nullopt;
    if (alpha && *alpha == 0) continue;
    if (*pid == environment.ownPid) continue;  // the virtual pointer's own panels
    if (*pid == window.pid) {
      const auto sameFrame = std::count_if(rows.begin(), rows.end(), [&](const WindowListRow& other) {
        return pidOf(other) == window.pid && link::WindowServerRows::bounds(other) == bounds;
      });
      if (*layer < screenSaver && sameFrame == 1) {
        const std::vector<Rect> popups = popupBounds ? popupBounds() : std::vector<Rect>{};
        if (std::find(popups.begin(), popups.end(), *bounds) != popups.end()) {
          windows::WindowRow popup;
          popup.id = *number;
          popup.pid = window.pid;
          popup.bounds = *bounds;
          popup.visible = true;
          popup.layer = *layer;
          return popup;
        }
      }
      throw occludingWindow(row, *bounds, environment.applications);
    }
    if (*layer == 0) throw occludingWindow(row, *bounds, environment.applications);
  }
  if (!window.bounds.contains(point)) throw link::Failure("window_coordinate_out_of_bounds");
  return window;
}

}  // namespace velm::input
