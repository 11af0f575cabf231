// The window-stack check made right before every group of events: the target window is in
// the window server's list as the agent knows it, and everything in front of it where the
// events land is tolerated by a fixed set of rules, or the check fails with
// "window_occluded", naming the covering window where it can.
//
// Point mode (a screen point, pointer events): a window matters when it covers the point.
// Whole-window mode (no point, keyboard events): when it overlaps the target's bounds.
// Runs on the window worker queue and calls its look-ups there; nothing is retried.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/window_server_rows.hpp"
#include "computer-use/windows/window_row.hpp"
#include "platform/displays.hpp"
#include "platform/geometry.hpp"
#include "platform/running_applications.hpp"
#include "platform/window_server.hpp"

namespace velm::input {

// The look-ups of one check; each is called synchronously and not kept.
struct StackLookups {
  // A fresh on-screen window list, or none.
  std::function<std::optional<platform::WindowList>()> refreshRows;
  // Whether the pid is the window server's own process.
  std::function<bool(int32_t pid)> isWindowServer;
  // Whether the row is an overlay of the trusted remote-desktop server.
  std::function<bool(const platform::WindowListRow& row)> trustedOverlay;
  // The window that the system's hit test finds at a screen point, or none. Left empty it
  // always answers none.
  std::function<std::optional<uint32_t>(platform::Point point)> windowHit;
  // For a Dock-level window of the verified system Dock, a re-check of that Dock process.
  std::function<std::optional<std::function<bool()>>(const platform::WindowListRow& row)> trustedDock;
  // For a notification-banner window, the frames of its banners; none otherwise or undecided.
  std::function<std::optional<std::vector<platform::Rect>>(const platform::WindowListRow& row,
                                                           const platform::Rect& bounds)>
      notificationFrames;
  // The bounds of the active displays, or none.
  std::function<std::optional<std::vector<platform::Rect>>()> displayBounds;
  link::ExecutablePath executablePath;
};

// What the check reads besides its look-ups: window levels, the applications (for the
// occluder's bundle identifier) and the agent's own pid.
struct StackEnvironment {
  const platform::WindowServer& server;
  const platform::RunningApplications& applications;
  int32_t ownPid = 0;
};

// Returns when the target may receive the events. Fails with "window_unavailable" (the
// target is not a visible window of another real process listed exactly once with its pid,
// layer, positive alpha and bounds), "window_coordinate_out_of_bounds" (the point is
// outside the target) and "window_occluded" (with the covering window and its covering
// rectangle when it can be named).
void verifyStack(const platform::WindowList& rows, const windows::WindowRow& target,
                 std::optional<platform::Point> point, const StackLookups& lookups,
                 const StackEnvironment& environment);

// The bounds of all active displays in the system's order; none when they cannot be read
// or any of them is not a valid rectangle. Retries twice when a display is added meanwhile.
[[nodiscard]] std::optional<std::vector<platform::Rect>> activeDisplayBounds(const platform::Displays& displays);

// The points at which a Dock window's overlap with the target is probed: per display's
// share of the overlap its centre and, when wider or taller than 4 points, points up to 2
// points in from its edges. None when a display is not a valid rectangle, a point falls
// outside its share, or no display meets the overlap.
[[nodiscard]] std::optional<std::vector<platform::Point>> dockProbePoints(const platform::Rect& overlap,
                                                                          const std::vector<platform::Rect>& displays);

// "window_occluded" naming `row` with `bounds` as its covering rectangle; without an
// occluder when the row cannot name one.
[[nodiscard]] link::Failure occludingWindow(const platform::WindowListRow& row, const platform::Rect& bounds,
                                            const platform::RunningApplications& applications);

}  // namespace velm::input
