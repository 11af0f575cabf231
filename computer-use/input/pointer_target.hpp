// Which window receives a pointer event at a screen point inside a bound window: the bound
// window itself, or a popup of the same application in front of it (an open menu or list)
// that accessibility shows among the window's popups. Any other window on the normal layer
// that covers the point fails with "window_occluded" and names it. On the window worker
// queue, at the start of an input step, before each pointer group and in page scrolls.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "computer-use/input/window_stack.hpp"
#include "computer-use/windows/window_row.hpp"
#include "platform/geometry.hpp"
#include "platform/window_server.hpp"

namespace velm::input {

// The screen frames of the bound window's popups, asked at most once and only when a
// window of the same application covers the point.
using PopupBounds = std::function<std::vector<platform::Rect>()>;

// `window` unchanged, or a popup row (the covering row's number, bounds and layer, the
// window's pid, visible, no title). Fails with "window_coordinate_out_of_bounds" (a
// coordinate not finite; the point outside the window with nothing in front deciding),
// "window_unavailable" (the window not listed exactly once with its pid and bounds) and
// "window_occluded" with the covering window. Pure apart from `popupBounds`.
[[nodiscard]] windows::WindowRow pointerTarget(platform::Point point, const windows::WindowRow& window,
                                               const platform::WindowList& rows, const PopupBounds& popupBounds,
                                               const StackEnvironment& environment);

}  // namespace velm::input
