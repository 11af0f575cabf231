// A scene of real windows on the test's display, made through a connection of the test's
// own (not the desktop services' one). Without a display the tests that use it skip.
#pragma once

#include <algorithm>

// gtest first: Xlib defines None and Bool, which gtest declares.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::testing {

struct WindowSpec {
  platform::Rect bounds{100, 100, 300, 200};
  bool overrideRedirect = false;
  // _NET_WM_PID; none leaves the property out.
  std::optional<long> pid = static_cast<long>(::getpid());
  // _NET_WM_WINDOW_TYPE's one atom name, such as "_NET_WM_WINDOW_TYPE_DOCK".
  std::optional<std::string> type;
  std::optional<std::string> title;
  // WM_CLASS as instance and class.
  std::optional<std::pair<std::string, std::string>> wmClass;
  std::optional<std::string> gtkApplicationId;
  bool map = true;
};

class X11Scene : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') display_ = XOpenDisplay(name);
    if (display_ == nullptr) GTEST_SKIP() << "no X display reachable";
  }

  void TearDown() override {
    if (display_ == nullptr) return;
    for (const Window window : windows_) XDestroyWindow(display_, window);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // Creates the window on top of the stack and waits until the server has done it.
  Window create(const WindowSpec& spec) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = spec.overrideRedirect ? True : False;
    attributes.background_pixel = 0;
    const Window window = XCreateWindow(
        display_, DefaultRootWindow(display_), static_cast<int>(spec.bounds.x),
        static_cast<int>(spec.bounds.y), static_cast<unsigned>(spec.bounds.width),
        static_cast<unsigned>(spec.bounds.height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attributes);
    windows_.push_back(window);
    if (spec.pid) {
      const long pid = *spec.pid;
      XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (spec.type) {
      const Atom type = atom(spec.type->c_str());
      XChangeProperty(display_, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&type), 1);
    }
    if (spec.title) setText(window, "_NET_WM_NAME", "UTF8_STRING", *spec.title);
    if (spec.wmClass) {
      std::string both = spec.wmClass->first + '\0' + spec.wmClass->second + '\0';
      XChangeProperty(display_, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(both.data()),
                      static_cast<int>(both.size()));
    }
    if (spec.gtkApplicationId) {
      setText(window, "_GTK_APPLICATION_ID", "UTF8_STRING", *spec.gtkApplicationId);
    }
    if (spec.map) XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  void setText(Window window, const char* property, const char* type, const std::string& value) {
    XChangeProperty(display_, window, atom(property), atom(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  }

  void destroy(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
    std::erase(windows_, window);
  }

  // Whether this scene made the window; the display may hold other clients' windows.
  bool ours(unsigned long window) const {
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
  }

  void raise(Window window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
  }

  // The root's size: the one screen of the test display.
  platform::Rect rootBounds() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes);
    return {0, 0, static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
  }

  // Where the core pointer (the user's) is now, in root coordinates.
  std::pair<int, int> corePointer() {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
  }

  Display* display_ = nullptr;
  std::vector<Window> windows_;
};

}  // namespace velm::testing
