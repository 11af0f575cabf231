// velm-quick-start's own windows on the test's display: the panel, the pick overlays, a
// click that picks another application's window and Escape that cancels. Each test saves a
// screenshot under the build folder (screenshots/) for a person to look at.
#include "tests/linux/x11_scene.hpp"
// After gtest (through the scene): Xlib's None and Bool.
#include <X11/extensions/XTest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/images.hpp"
#include "platform/json.hpp"
#include "tests/quickstart/child_program.hpp"
#include "tests/support/screenshot_folder.hpp"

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

  Json line(quickstart::testing::ChildProgram& program) {
    const auto text = program.readLine();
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
    const int width = DisplayWidth(display_, DefaultScreen(display_));
    const int height = DisplayHeight(display_, DefaultScreen(display_));
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width, height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    platform::Image picture;
    picture.width = width;
    picture.height = height;
    picture.bytesPerRow = size_t(image->bytes_per_line);
    picture.format = platform::PixelFormat::bgrx8;
    picture.data = std::make_shared<const std::vector<uint8_t>>(
        reinterpret_cast<uint8_t*>(image->data), reinterpret_cast<uint8_t*>(image->data) + size_t(image->bytes_per_line) * height);
    XDestroyImage(image);
    const auto png = platform::encodePng(picture, platform::PngSettings::screenshot());
    ASSERT_TRUE(png);
    std::ofstream(velm::testing::screenshotFolder() / (name + ".png"), std::ios::binary) << *png;
  }
};

TEST_F(QuickStartWindows, ShowMapsThePanelAndHideTakesItAway) {
  quickstart::testing::ChildProgram program(std::vector<std::string>{});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(line(program), Json({{"type", "ready"}}));
  program.write(R"({"type":"show","strings":{"placeholder":"Ask Velm anything"},"chats":[{"id":"m","name":"Main","main":true}]})"
                "\n");
  const Json shown = line(program);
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

  program.write("{\"type\":\"hide\"}\n");
  EXPECT_EQ(line(program), visible(false, false, false));
  EXPECT_TRUE(waitFor([&] { return mapped("Velm Quick Start").empty(); }));
  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
}

TEST_F(QuickStartWindows, PickCoversTheScreenAndEscapeCancels) {
  WindowSpec spec;
  spec.bounds = {300, 300, 400, 300};
  spec.title = "Pick target";
  Window target = create(spec);
  (void)target;
  quickstart::testing::ChildProgram program(std::vector<std::string>{});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(line(program), Json({{"type", "ready"}}));
  pointerTo(450, 400);
  program.write("{\"type\":\"pick\"}\n");
  const Json started = line(program);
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
  EXPECT_EQ(line(program), visible(false, false, false));
  EXPECT_TRUE(waitFor([&] { return mapped("Velm Pick").empty(); }));
  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
}

TEST_F(QuickStartWindows, AClickPicksTheWindowAndThePanelComesBesideIt) {
  WindowSpec spec;
  spec.bounds = {200, 150, 500, 300};
  spec.title = "Pick target";
  Window target = create(spec);
  (void)target;
  quickstart::testing::ChildProgram program(std::vector<std::string>{});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(line(program), Json({{"type", "ready"}}));
  pointerTo(400, 300);
  program.write("{\"type\":\"pick\"}\n");
  const Json started = line(program);
  if (started == visible(false, false, false)) GTEST_SKIP() << "accessibility is off on this desktop";
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Pick").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  button(1);
  const Json picked = line(program);
  EXPECT_EQ(picked["visible"], true);
  EXPECT_EQ(picked["pick"], true);
  ASSERT_TRUE(waitFor([&] { return !mapped("Velm Quick Start").empty(); }));
  const Found panel = mapped("Velm Quick Start").front();
  // Below the picked window, 10 points away, left edges aligned.
  EXPECT_EQ(panel.bounds.x, 200);
  EXPECT_EQ(panel.bounds.y, 150 + 300 + 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  screenshot("quick-start-panel-beside-pick");
  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace velm::testing
