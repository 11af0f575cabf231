// The X11 window stack read as the window server's list: top-level windows front to back,
// their owners, titles, bounds and levels, and the rules that stand in for what X11 lacks
// (window levels, bundle identifiers, application names).
//
// Which window is "the window": the children of the root are the top-level windows, in
// stacking order. Under a reparenting window manager such a child is a frame, and the
// application's own window (the one with WM_STATE) lies inside it; without a window manager
// (Xvfb) the child is the application's window itself. A row's number is the application's
// window (stable while the manager reparents it, and what _NET_ACTIVE_WINDOW names). Its
// bounds, in root coordinates, are the window as its user sees it and as GTK reports its
// accessibility frame: under a manager, the application's window with the manager's
// decorations (its title bar and borders), as a window's bounds hold its title bar where
// windows draw their own; without one, the window's outer rectangle, border included. A
// row, the window's accessibility frame and its capture agree. Input-only top-levels draw
// nothing and cover nothing: they are not windows here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/window_server.hpp"

namespace velm::platform::x11 {

class Connection;

// The window levels, in the window server's order: desktop < normal < Dock < pop-up menu
// < screen saver < shielding < cursor.
inline constexpr int32_t desktopWindowLevel = -2147483623;
inline constexpr int32_t normalWindowLevel = 0;
inline constexpr int32_t dockWindowLevel = 20;
inline constexpr int32_t popUpMenuWindowLevel = 101;
inline constexpr int32_t screenSaverWindowLevel = 1000;
inline constexpr int32_t shieldingWindowLevel = 2147483628;
inline constexpr int32_t cursorWindowLevel = 2147483630;

// What _NET_WM_WINDOW_TYPE says, reduced to the kinds that decide a level. `declaredNormal`
// is a window whose first known type is _NET_WM_WINDOW_TYPE_NORMAL; `normal` also stands
// for a window that names no type.
enum class WindowKind { normal, declaredNormal, desktop, dock, menu };

struct WindowTraits {
  WindowKind kind = WindowKind::normal;
  bool overrideRedirect = false;
  // The window that the MIT-SCREEN-SAVER extension reports while the saver is on.
  bool screenSaver = false;
  // Its bounds hold a whole monitor.
  bool coversMonitor = false;
  // Its owner is a security agent (an authentication or pass-phrase prompt).
  bool securityPrompt = false;
};

// The level of a window. X11 has no levels, only a stack, so the level says what a window
// is for. What matters is the line between windows that only sit in front for a moment
// (menus, tooltips) and windows that take the whole screen away from the user (a screen
// locker): an override-redirect window that covers a whole monitor is out of any window
// manager's reach and hides everything under it, so it takes the shielding level and the
// desktop check treats it as covering the screen; the screen saver's own window and the
// dialogs of security agents take the screen-saver level, as the system's prompts do. Other override-redirect windows and menu-typed windows are pop-up
// menus, except an override-redirect window that declares itself a normal window (the
// program's own drawn panels, such as the virtual pointer: override-redirect only so that
// no window manager places or frames them); docks and panels take the Dock level, desktop
// windows the desktop level, and every other window is a normal window, fullscreen ones
// included.
[[nodiscard]] int32_t windowLevel(const WindowTraits& traits);

// What is read of a top-level window.
struct TopLevel {
  unsigned long frame = 0;   // the root's child
  unsigned long client = 0;  // the application's window: the number
  Rect bounds;               // see the top of this file
  bool viewable = false;
  WindowTraits traits;
  std::optional<int32_t> pid;
  std::optional<std::string> title;
  // WM_CLASS: its instance and class names.
  std::optional<std::string> classInstance;
  std::optional<std::string> className;
  std::optional<std::string> gtkApplicationId;
  double alpha = 1.0;
};

// The names a process's windows carry, front-most window first.
struct WindowNames {
  std::optional<std::string> gtkApplicationId;
  std::optional<std::string> className;
};

// Linux has no bundle identifiers. The rule: the GTK application id of the process's
// front-most window that has one (a reverse-DNS name such as "org.gnome.TextEditor"), else
// the WM_CLASS class of its front-most window that has one, else the base name of its
// executable. Empty names do not count. Absent when none of these is known.
[[nodiscard]] std::optional<std::string> bundleIdentifier(
    const std::vector<WindowNames>& windows, const std::optional<std::string>& executablePath);

// The application's name: the WM_CLASS class of the process's front-most window that has
// one (the toolkit's application name), else the executable's base name.
[[nodiscard]] std::optional<std::string> applicationName(
    const std::vector<WindowNames>& windows, const std::optional<std::string>& executablePath);

// The monitors' rectangles in root coordinates, the primary monitor first; the root's
// rectangle alone when RandR reports none. Empty when the root cannot be read.
struct Monitor {
  uint32_t id = 0;  // the monitor's name atom; the root window for the root alone
  Rect bounds;
};
[[nodiscard]] std::vector<Monitor> monitors(const Connection& connection);

// The screen saver's state: whether it is on and its window (0 when none is reported).
struct ScreenSaverState {
  bool active = false;
  unsigned long window = 0;
};
[[nodiscard]] ScreenSaverState screenSaver(const Connection& connection);

// Whether the window manager keeps _NET_FRAME_EXTENTS on the windows it frames (it lists
// the property in _NET_SUPPORTED).
[[nodiscard]] bool keepsFrameExtents(const Connection& connection);

// The bounds of `client`, which a manager's `frame` (a child of the root) holds, in root
// coordinates, as GDK reckons a window's frame: the client's rectangle widened by the
// decorations _NET_FRAME_EXTENTS names (where the manager keeps them), else the frame's
// rectangle; never beyond the frame. Absent when either window is gone.
[[nodiscard]] std::optional<Rect> framedBounds(const Connection& connection, unsigned long client,
                                               unsigned long frame, bool frameExtentsKept);

// Every top-level window, front to back; with `viewableOnly`, only the viewable ones (the
// others are not read further). Windows that vanish while they are read are left out.
[[nodiscard]] std::vector<TopLevel> topLevels(const Connection& connection, bool viewableOnly,
                                              const std::vector<Monitor>& monitors,
                                              const ScreenSaverState& saver);

// The names of `pid`'s viewable top-level windows, front to back.
[[nodiscard]] std::vector<WindowNames> windowNames(const Connection& connection, int32_t pid);

// The process that owns `window` (any window, such as the input focus, which may lie deep
// inside an application's window): the _NET_WM_PID of its application's window.
[[nodiscard]] std::optional<int32_t> ownerPid(const Connection& connection, unsigned long window);

// Whether a mouse-down at `point` (root coordinates) would reach `window` rather than pass
// through it: the point lies in the window's input shape, which is the whole window unless
// the Shape extension says otherwise. A window that is gone takes nothing.
[[nodiscard]] bool takesInputAt(const Connection& connection, unsigned long window, Point point);

// The window's row under the window server's keys, its level from `traits`. `ownerName` is
// the application's name (absent: the key is left out).
[[nodiscard]] WindowListRow row(const TopLevel& window, const WindowTraits& traits,
                                const std::optional<std::string>& ownerName, bool onScreen);

}  // namespace velm::platform::x11
