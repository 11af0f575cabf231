#include "computer-use/permissions/permission_panel_dock.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::permissions {
namespace {

double overlapArea(const platform::Rect& a, const platform::Rect& b) {
  const platform::Rect shared = a.intersection(b);
  return shared.isNull() ? 0 : shared.width * shared.height;
}

platform::Rect at(platform::Point origin, platform::Size size) {
  return {origin.x, origin.y, size.width, size.height};
}

}  // namespace

platform::Point clamp(platform::Point point, platform::Size size, const platform::Rect& visible) {
  return {std::min(std::max(point.x, visible.minX()),
                   std::max(visible.minX(), visible.maxX() - size.width)),
          std::min(std::max(point.y, visible.minY()),
                   std::max(visible.minY(), visible.maxY() - size.height))};
}

platform::Point dockPermissionPanel(platform::Size size,
                                    const std::optional<platform::Rect>& settings,
                                    const platform::Rect& visible) {
  if (!settings) {
    return clamp({visible.maxX() - size.width - dockGap, visible.maxY() - size.height - dockGap},
                 size, visible);
  }
  const platform::Rect& s = *settings;
  const std::array<platform::Point, 3> candidates = {{
      {s.maxX() + dockGap, s.maxY() - size.height},
      {s.minX() - size.width - dockGap, s.maxY() - size.height},
      {s.maxX() - size.width, s.minY() - size.height - dockGap},
  }};
  for (const platform::Point& candidate : candidates) {
    if (visible.contains(at(candidate, size))) return candidate;
  }
  platform::Point best = clamp(candidates[0], size, visible);
  double bestOverlap = overlapArea(at(best, size), s);
  for (size_t i = 1; i < candidates.size(); ++i) {
    const platform::Point clamped = clamp(candidates[i], size, visible);
    const double overlap = overlapArea(at(clamped, size), s);
    if (overlap < bestOverlap) {
      best = clamped;
      bestOverlap = overlap;
    }
  }
  return best;
}

platform::Rect resizeFloatingPermissionPanel(const platform::Rect& frame, platform::Size size,
                                             const std::optional<platform::Rect>& visible) {
  if (size == platform::Size{frame.width, frame.height}) return frame;
  platform::Point origin{frame.minX(), frame.maxY() - size.height};
  if (visible) origin = clamp(origin, size, *visible);
  return at(origin, size);
}

PermissionPanelDockUpdate update(PermissionPanelDockState state,
                                 const std::optional<platform::Rect>& settings,
                                 const platform::Rect& frame, platform::Size size,
                                 const platform::Rect& visible) {
  if (settings || state == PermissionPanelDockState::unpositioned) {
    return {settings ? PermissionPanelDockState::docked : PermissionPanelDockState::floating,
            at(dockPermissionPanel(size, settings, visible), size)};
  }
  platform::Rect next = frame;
  if (size != platform::Size{frame.width, frame.height}) {
    next = at(clamp({frame.minX(), frame.maxY() - size.height}, size, visible), size);
  }
  return {PermissionPanelDockState::floating,
          next == frame ? std::nullopt : std::optional<platform::Rect>(next)};
}

std::optional<platform::Rect> extractSettingsFrame(const platform::WindowListRow& row,
                                                   double primaryTop) {
  const platform::RowValue* layer = platform::field(row, platform::kCGWindowLayer);
  if (layer == nullptr || layer->int64() != 0) return std::nullopt;
  const platform::RowDictionary* bounds = platform::dictionaryField(row, platform::kCGWindowBounds);
  if (bounds == nullptr) return std::nullopt;
  const platform::RowValue* x = platform::field(*bounds, platform::kBoundsX);
  const platform::RowValue* y = platform::field(*bounds, platform::kBoundsY);
  const platform::RowValue* width = platform::field(*bounds, platform::kBoundsWidth);
  const platform::RowValue* height = platform::field(*bounds, platform::kBoundsHeight);
  if (x == nullptr || y == nullptr || width == nullptr || height == nullptr) return std::nullopt;
  const std::optional<double> rx = x->real(), ry = y->real(), rw = width->real(),
                              rh = height->real();
  if (!rx || !ry || !rw || !rh) return std::nullopt;
  for (double value : {*rx, *ry, *rw, *rh}) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  const platform::Rect server = platform::Rect{*rx, *ry, *rw, *rh}.standardized();
  if (!(server.width > minimumSettingsSide) || !(server.height > minimumSettingsSide)) {
    return std::nullopt;
  }
  return platform::Rect{server.minX(), primaryTop - server.maxY(), server.width, server.height};
}

}  // namespace velm::permissions
