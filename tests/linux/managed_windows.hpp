// Our windows seen from outside on the test's display, with or without a window manager:
// whether one manages the screen, a window found by its title anywhere in the tree (a
// manager reparents clients into frames), its place on the root, its EWMH properties, and
// pointer and keyboard input as a user gives it (XTest).
#pragma once

// gtest first: Xlib defines None and Bool, which gtest declares.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::testing {

inline std::vector<unsigned long> longsOf(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> values;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// Whether a window manager has taken the screen: it names its check window on the root.
inline bool windowManagerRuns(Display* display) {
  const auto check = longsOf(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return !check.empty() && check.front() != 0;
}

inline std::optional<std::string> titleOf(Display* display, Window window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (title) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// The viewable windows titled `title`, anywhere in the tree, top of the stack first.
inline std::vector<Window> windowsTitled(Display* display, const std::string& title) {
  // Windows come and go while the tree is read: one gone in between is simply not listed.
  XErrorHandler previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  std::vector<Window> found;
  std::function<void(Window)> walk = [&](Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned i = count; i-- > 0;) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (titleOf(display, children[i]) == title) found.push_back(children[i]);
      walk(children[i]);
    }
    if (children != nullptr) XFree(children);
  };
  walk(DefaultRootWindow(display));
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

// Where the window is on the root (its own area, without any frame).
inline platform::Rect onRoot(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {double(x), double(y), double(attributes.width), double(attributes.height)};
}

// The window's place in the root's stack (its frame's, under a manager), bottom first;
// -1 when it is not there.
inline int stackPlace(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  for (;;) {
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return -1;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    window = parent;
  }
  int place = -1;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == window) place = int(i);
    }
    if (children != nullptr) XFree(children);
  }
  return place;
}

// Asks the manager to show workspace `desktop`, as a pager does.
inline void switchDesktop(Display* display, unsigned long desktop) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(display);
  event.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(desktop);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

inline Window activeWindow(Display* display) {
  const auto active = longsOf(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : Window(active.front());
}

// Whether the manager gave the window no border and no title bar: frame extents all 0, or
// none set (a manager that makes no frame for it).
inline bool undecorated(Display* display, Window window) {
  const auto extents = longsOf(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  return std::all_of(extents.begin(), extents.end(), [](unsigned long e) { return e == 0; });
}

inline bool hasState(Display* display, Window window, const char* state) {
  const auto states = longsOf(display, window, "_NET_WM_STATE", XA_ATOM);
  return std::find(states.begin(), states.end(), XInternAtom(display, state, False)) != states.end();
}

// Whether the keyboard focus is in `window` (the toolkit keeps it on a child window).
inline bool holdsFocus(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == window) return true;
  if (focus == None || focus == PointerRoot) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  const bool read = XQueryTree(display, focus, &root, &parent, &children, &count) != 0;
  if (children != nullptr) XFree(children);
  return read && parent == window;
}

inline bool eventually(const std::function<bool()>& done, double seconds = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The user's hand: XTest events on the core pointer and keyboard.
class UserInput {
 public:
  explicit UserInput(Display* display) : display_(display) {}

  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(unsigned which, bool down) {
    XTestFakeButtonEvent(display_, which, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  void keyDown(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
    XFlush(display_);
  }
  void key(KeySym symbol, bool shift = false) {
    if (shift) keyDown(XK_Shift_L, true);
    keyDown(symbol, true);
    keyDown(symbol, false);
    if (shift) keyDown(XK_Shift_L, false);
    pause(20);
  }
  void type(const std::string& text) {
    for (char c : text) key(XStringToKeysym(std::string(1, c).c_str()));
  }
  // Presses at (x, y), moves by (dx, dy) as a mouse reports a hand's move (thirty steps,
  // 100 a second), and releases.
  void drag(int x, int y, int dx, int dy) {
    moveTo(x, y);
    pause(150);
    button(1, true);
    pause(100);
    for (int step = 1; step <= 30; ++step) {
      moveTo(x + dx * step / 30, y + dy * step / 30);
      pause(10);
    }
    pause(150);
    button(1, false);
  }

 private:
  Display* display_;
};

}  // namespace velm::testing
