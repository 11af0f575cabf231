// What the display tests need to know of a window manager: whether one manages the test
// display (scripts/with-desktop --wm starts one), and so whether the fixture is framed.
#pragma once

#include <optional>
#include <string>

#include "platform/geometry.hpp"
#include "tests/linux/fixture_accessibles.hpp"
#include "tests/support/gtk_fixture_process.hpp"
// After the fixture's headers: Xlib's macros clash with their names (it includes GoogleTest
// first for the same reason).
#include "tests/linux/managed_windows.hpp"

namespace velm::testing {

// Whether a window manager has taken the display.
inline bool windowManaged() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool managed = windowManagerRuns(display);
  XCloseDisplay(display);
  return managed;
}

// Whether a compositing manager draws the display (it owns the screen's _NET_WM_CM_S
// selection): windows then blend where a plain server can only draw or leave pixels.
inline bool compositing() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

// The fixture's options on this display: decorated by the window manager where one runs.
inline GtkFixtureProcess::Options onThisDisplay(GtkFixtureProcess::Options options) {
  options.decorated = windowManaged();
  return options;
}

// The bounds a host should see the fixture's window listed with: its own place and size, or
// for a decorated window the frame GTK reports, the manager's title bar and borders included.
inline std::optional<platform::Rect> listedBounds(const GtkFixtureProcess& fixture,
                                                  const GtkFixtureProcess::Options& options) {
  if (!options.decorated) {
    return platform::Rect{static_cast<double>(options.x), static_cast<double>(options.y),
                          static_cast<double>(options.width), static_cast<double>(options.height)};
  }
  const Accessible frame = fixtureAccessible(fixture.pid(), ATSPI_ROLE_FRAME, options.title);
  return frame ? screenExtents(frame.get()) : std::nullopt;
}

}  // namespace velm::testing
