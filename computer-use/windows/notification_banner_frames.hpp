// The banners inside a Notification Center overlay row. Notification Center keeps a
// transparent window over a whole display, above ordinary windows; only its banners and
// alerts really cover anything, so the input pre-flight asks for their frames before it
// treats such a row as covering.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/geometry.hpp"
#include "platform/process_information.hpp"
#include "platform/window_server.hpp"

namespace velm::windows {

// What the banner read uses. The references must outlive the call.
struct NotificationBannerServices {
  const platform::Accessibility& accessibility;
  const platform::ProcessInformation& processes;
  const platform::Clock& clock;
  // The bounds of every active display in global points; absent when they cannot be read.
  std::function<std::optional<std::vector<platform::Rect>>()> activeDisplayBounds;
};

// The frames of the banners in `row`, a window-list row whose bounds are `bounds`, in the
// same global points. A list (possibly empty) means that only those areas are covered.
// Absent means the row is to be judged as an ordinary, covering window: it is not a
// Notification Center overlay of a whole display (layer 21, owned by the Notification
// Center executable, bounds equal to an active display's), or its banners are undecided:
// the process's windows cannot be read or number more than 32, a window's frame cannot be
// read, a walk meets something it cannot judge (a foreign pid, an unexpected role,
// unreadable children) or runs out of its 32 elements or 0.15 s, or the process changed.
// Each accessibility request is bounded to 0.04 s. Never throws; keeps no state; any thread.
[[nodiscard]] std::optional<std::vector<platform::Rect>> notificationBannerFrames(
    const platform::WindowListRow& row, const platform::Rect& bounds,
    const NotificationBannerServices& services);

}  // namespace velm::windows
