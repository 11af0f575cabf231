// velm-quick-start's own windows on the test's display: the panel, the pick overlays, a
// click that picks another application's window and Escape that cancels. Each test saves a
// screenshot under the build folder (screenshots/) for a person to look at.
#include "tests/linux/x11_scene.hpp"
// After gtest (through the scene): Xlib's None and Bool.
#include <X11/extensions/XTest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/json.hpp"
#include "tests/linux/x11_pictures.hpp"
#include "tests/quickstart/child_program.hpp"

namespace velm::testing {
namespace {

using platform::Json;
using platform::parseJson;

struct Found {
  Window window;
  platform::Rect bounds;  // root coordinates
  bool overrideRedirect;
};

class QuickStartWindows : public X11Scene {
 protected:
  std::vector<Found> mapped(const std::string& name) {
    // The program's windows come and go while the tree is read: a window gone in between
    // is simply not listed.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    std::vector<Found> out;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* title = nullptr;
      if (!XFetchName(display_, children[i], &title) || title == nullptr) continue;
      const bool match = name == title;
      XFree(title);
      if (match) {
        out.push_back({children[i], {double(attributes.x), double(attributes.y), double(attributes.width), double(attributes.height)},
                       attributes.override_redirect == True});
      }
    }
    if (children) XFree(children);
    return out;
  }

  template <typename Done>
  bool waitFor(Done done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts the program on the display and reads its first line.
  void start() {
    program_ = std::make_unique<quickstart::testing::ChildProgram>(std::vector<std::string>{});
    ASSERT_TRUE(program_->started());
    EXPECT_EQ(line(), Json({{"type", "ready"}}));
  }

  // Shows a window titled "Pick target" at `target`, rests the pointer at (x, y) and asks
  // for a pick: the program's answer.
  Json pickOver(const platform::Rect& target, int x, int y) {
    WindowSpec spec;
    spec.bounds = target;
    spec.title = "Pick target";
    create(spec);
    pointerTo(x, y);
    program_->write("{\"type\":\"pick\"}\n");
    return line();
  }

  // Closes the program's input: it ends by itself, successfully.
  void finish() {
    program_->closeInput();
    EXPECT_EQ(program_->wait(), 0);
  }

  Json line() {
    const auto text = program_->readLine();
    return text ? parseJson(*text) : Json();
  }

  static Json visible(bool visible, bool key, bool pick) {
    return {{"type", "visible"}, {"visible", visible}, {"key", key}, {"pick", pick}};
  }

  void pointerTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(unsigned int which) {
    XTestFakeButtonEvent(display_, which, True, CurrentTime);
    XTestFakeButtonEvent(display_, which, False, CurrentTime);
    XFlush(display_);
  }
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  // Saves the screen's pixels as build/screenshots/NAME.png.
  void screenshot(const std::string& name) {
    const platform::Image picture = grabPixels(display_, DefaultRootWindow(display_), rootBounds());
    ASSERT_TRUE(picture.isWellFormed());
    ASSERT_TRUE(savePicture(picture, name + ".png"));
  }

  std::unique_ptr<quickstart::testing::ChildProgram> program_;
};

TEST_F(QuickStartWindows, ShowMapsThePanelAndHideTakesItAway) {
  ASSERT_NO_FATAL_FAILURE(start());
  program_->write(R"({"type":"show","strings":{"placeholder":"Ask Velm anything"},"chats":[{"id":"m","name":"Main","main":true}]})"
                  "\n");
  const Json shown = line();
  EXPECT_EQ(shown["visible"], true);
  EXPECT_EQ(shown["pick"], false);
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Quick Start").empty(); }));
  const Found panel = mapped("Velm Quick Start").front();
  EXPECT_EQ(panel.bounds.width, 640);
  EXPECT_GE(panel.bounds.height, 80);
  // Centred, its top a fifth of the work area below the top.
  const double screenWidth = DisplayWidth(display_, DefaultScreen(display_));
  EXPECT_NEAR(panel.bounds.x, screenWidth / 2 - 320, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screenshot("quick-start-panel");

  program_->write("{\"type\":\"hide\"}\n");
  EXPECT_EQ(line(), visible(false, false, false));
  EXPECT_TRUE(waitFor([&] { return mapped("Velm Quick Start").empty(); }));
  finish();
}

TEST_F(QuickStartWindows, PickCoversTheScreenAndEscapeCancels) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json started = pickOver({300, 300, 400, 300}, 450, 400);
  if (started == visible(false, false, false)) GTEST_SKIP() << "accessibility is off on this desktop";
  EXPECT_EQ(started, visible(true, false, true));
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Pick").empty(); }));
  const auto overlays = mapped("Velm Pick");
  EXPECT_EQ(overlays.size(), size_t(ScreenCount(display_)));
  EXPECT_TRUE(overlays.front().overrideRedirect);
  EXPECT_EQ(overlays.front().bounds.width, DisplayWidth(display_, DefaultScreen(display_)));
  // Let a hover read outline the window under the pointer.
  pointerTo(460, 410);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  screenshot("quick-start-pick-overlay");

  key(XK_Escape);
  EXPECT_EQ(line(), visible(false, false, false));
  EXPECT_TRUE(waitFor([&] { return mapped("Velm Pick").empty(); }));
  finish();
}

TEST_F(QuickStartWindows, AClickPicksTheWindowAndThePanelComesBesideIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json started = pickOver({200, 150, 500, 300}, 400, 300);
  if (started == visible(false, false, false)) GTEST_SKIP() << "accessibility is off on this desktop";
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Pick").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  button(1);
  const Json picked = line();
  EXPECT_EQ(picked["visible"], true);
  EXPECT_EQ(picked["pick"], true);
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Quick Start").empty(); }));
  const Found panel = mapped("Velm Quick Start").front();
  // Below the picked window, 10 points away, left edges aligned.
  EXPECT_EQ(panel.bounds.x, 200);
  EXPECT_EQ(panel.bounds.y, 150 + 300 + 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  screenshot("quick-start-panel-beside-pick");
  finish();
}

}  // namespace
}  // namespace velm::testing
