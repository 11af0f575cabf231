// The surfaces of a window of another application, read from its live accessibility tree.
#pragma once

#include <cstdint>
#include <optional>

#include "computer-use/windows/window_surfaces.hpp"
#include "platform/accessibility.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::windows {

using AccessibilitySurfaces = WindowSurfaces<platform::AXElement>;

// Messaging time-outs of the surface reads: every element the callbacks touch and the
// application's focused-window read, and the application's other reads.
inline constexpr float kSurfaceElementTimeout = 0.04f;
inline constexpr float kSurfaceApplicationTimeout = 0.06f;

// Gathers the surfaces of `window`, a window root of the application running as `pid`:
// its sheets and children, the application's windows, children, shown menus and focused
// element, the ancestries of those and of `near`, and the list of an open pop-up button
// or combo box. `until` is an uptime deadline in seconds (may be infinite): from then on
// the callbacks make no request and answer no. Every element a callback touches first gets
// the 0.04 s time-out, with or without a deadline, so a hung application cannot hold the
// worker for the platform's default time-out. Never fails. Worker queue; `ax` and `clock`
// must outlive the result.
[[nodiscard]] AccessibilitySurfaces accessibilitySurfaces(
    const platform::Accessibility& ax, const platform::Clock& clock, int32_t pid,
    const platform::AXElement& window, const std::optional<platform::AXElement>& near,
    double until);

}  // namespace velm::windows
