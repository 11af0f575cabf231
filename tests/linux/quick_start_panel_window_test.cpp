// velm-quick-start's panel as a user meets it on the display: its size, the keyboard it
// keeps through grabs, moves by its background or by someone else, and, under a window
// manager (the UnderWindowManager suites, which skip without one), its decoration, stacking
// and focus and a pick of a window the manager frames. Pictures go to the build folder's
// screenshots/ for a person to look at.
#include "tests/linux/managed_windows.hpp"
#include "tests/linux/x11_scene.hpp"

#include <memory>

#include "platform/json.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "tests/support/gtk_fixture_process.hpp"
#include "tests/linux/x11_pictures.hpp"
#include "tests/linux/picked_frames.hpp"
#include "tests/quickstart/child_program.hpp"

namespace velm::testing {
namespace {

using platform::Json;
using platform::parseJson;
using namespace std::chrono_literals;

constexpr const char* panelTitle = "Velm Quick Start";

class QuickStartPanelWindow : public X11Scene {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (display_ == nullptr) return;
    if (needsWindowManager() && !windowManagerRuns(display_)) GTEST_SKIP() << "no window manager manages the screen";
    input_ = UserInput(display_);
    program_ = std::make_unique<quickstart::testing::ChildProgram>(std::vector<std::string>{});
    ASSERT_TRUE(program_->started());
    ASSERT_EQ(line(), Json({{"type", "ready"}}));
  }
  virtual bool needsWindowManager() const { return false; }

  void TearDown() override {
    if (program_) {
      program_->closeInput();
      EXPECT_EQ(program_->wait(), 0);
    }
    X11Scene::TearDown();
  }

  Json line(std::chrono::milliseconds limit = 10s) {
    const auto text = program_->readLine(limit);
    return text ? parseJson(*text) : Json();
  }
  static Json visible(bool visible, bool key, bool pick) {
    return {{"type", "visible"}, {"visible", visible}, {"key", key}, {"pick", pick}};
  }

  // Shows the panel for a new message with the pointer at (x, y): the panel's window.
  Window show(int x = 900, int y = 500) {
    input_.moveTo(x, y);
    pause(50);
    program_->write(R"({"type":"show","chats":[{"id":"m","name":"Main","main":true}]})" "\n");
    EXPECT_EQ(line(), visible(true, true, false)) << "shown and key";
    Window panel = 0;
    EXPECT_TRUE(eventually([&] {
      const auto found = windowsTitled(display_, panelTitle);
      if (!found.empty()) panel = found.front();
      return panel != 0;
    }));
    pause(300);  // drawn
    return panel;
  }

  // Types three lines (Shift+Return breaks a line): the panel grows downwards.
  void typeThreeLines() {
    input_.type("one");
    input_.key(XK_Return, true);
    input_.type("two");
    input_.key(XK_Return, true);
    input_.type("three");
  }

  void screenshot(const std::string& name) {
    const platform::Image picture = grabPixels(display_, DefaultRootWindow(display_), rootBounds());
    ASSERT_TRUE(picture.isWellFormed());
    ASSERT_TRUE(savePicture(picture, name + ".png"));
  }

  // The panel's bottom margin: rows between the lowest drawn control and its lower border.
  int bottomMargin(const platform::Rect& panel) {
    const platform::Image pixels = grabPixels(display_, DefaultRootWindow(display_), panel);
    if (!pixels.isWellFormed()) return -1;
    auto at = [&](int x, int y) { return pixels.data->data() + size_t(y) * pixels.bytesPerRow + size_t(x) * 4; };
    const uint8_t* background = at(4, pixels.height - 4);
    for (int y = pixels.height - 3; y >= 0; --y) {
      for (int x = 3; x < pixels.width - 3; ++x) {
        const uint8_t* p = at(x, y);
        for (int c = 0; c < 3; ++c) {
          if (std::abs(int(p[c]) - int(background[c])) > 8) return pixels.height - 2 - y;
        }
      }
    }
    return -1;
  }

  // The bodies shared by the plain suite and the one under a window manager.

  void keepsTheKeyboardThroughAGrab() {
    const Window panel = show();
    ASSERT_NE(panel, 0u);
    // Someone takes the keyboard for a moment without moving the focus, as a window manager
    // does while it moves a window or shows its menu.
    ASSERT_EQ(XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(display_, False);
    pause(300);
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(line(500ms), Json()) << "nothing written: the panel is still key";
    EXPECT_FALSE(windowsTitled(display_, panelTitle).empty());
    input_.type("kept");
    input_.key(XK_Return);
    const Json sent = line();
    EXPECT_EQ(sent["type"], "send");
    EXPECT_EQ(sent["text"], "kept");
    program_->write("{\"type\":\"result\",\"ok\":false}\n");
    // The focus really moving elsewhere still hides it.
    WindowSpec other;
    other.bounds = {50, 50, 200, 150};
    other.title = "Elsewhere";
    const Window elsewhere = create(other);
    ASSERT_TRUE(eventually([&] { return !windowsTitled(display_, "Elsewhere").empty(); }));
    XSetInputFocus(display_, elsewhere, RevertToParent, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(line(), visible(false, false, false));
    EXPECT_TRUE(eventually([&] { return windowsTitled(display_, panelTitle).empty(); }));
  }

  void keepsWhereItWasMovedWhenItGrows() {
    const Window panel = show();
    ASSERT_NE(panel, 0u);
    const platform::Rect before = onRoot(display_, panel);
    XMoveWindow(display_, panel, 300, 200);
    XSync(display_, False);
    ASSERT_TRUE(eventually([&] {
      const platform::Rect now = onRoot(display_, panel);
      return now.x == 300 && now.y == 200;
    })) << "moved";
    pause(200);
    typeThreeLines();
    platform::Rect after;
    EXPECT_TRUE(eventually([&] {
      after = onRoot(display_, panel);
      return after.height > before.height;
    })) << "grew";
    EXPECT_EQ(after.x, 300);
    EXPECT_EQ(after.y, 200) << "the top edge stays where it was moved to";
  }

  void movesByDraggingItsBackground() {
    const Window panel = show();
    ASSERT_NE(panel, 0u);
    const platform::Rect before = onRoot(display_, panel);
    // The left margin beside the chip: background, no control.
    input_.drag(int(before.x) + 8, int(before.maxY()) - 8, -150, 120);
    platform::Rect after;
    EXPECT_TRUE(eventually([&] {
      after = onRoot(display_, panel);
      return after.x == before.x - 150 && after.y == before.y + 120;
    })) << after.x << "," << after.y;
    EXPECT_EQ(line(300ms), Json()) << "still shown and key";
    EXPECT_TRUE(holdsFocus(display_, panel));
    // It keeps its new place when it grows.
    typeThreeLines();
    EXPECT_TRUE(eventually([&] { return onRoot(display_, panel).height > before.height; }));
    EXPECT_EQ(onRoot(display_, panel).y, before.y + 120);
  }

  std::unique_ptr<quickstart::testing::ChildProgram> program_;
  UserInput input_{nullptr};
};

class UnderWindowManagerQuickStartPanel : public QuickStartPanelWindow {
 protected:
  bool needsWindowManager() const override { return true; }
};

TEST_F(QuickStartPanelWindow, EndsItsMarginBelowTheChip) {
  const Window panel = show();
  ASSERT_NE(panel, 0u);
  const platform::Rect bounds = onRoot(display_, panel);
  EXPECT_EQ(bounds.width, 640);
  // 18 above the message, 16 below the chip: no empty band under it.
  EXPECT_NEAR(bottomMargin(bounds), 16, 3) << "height " << bounds.height;
  screenshot("quick-start-panel-margins");
}

TEST_F(QuickStartPanelWindow, KeepsTheKeyboardThroughAGrab) {
  keepsTheKeyboardThroughAGrab();
}

TEST_F(QuickStartPanelWindow, KeepsWhereItWasMovedWhenItGrows) {
  keepsWhereItWasMovedWhenItGrows();
}

TEST_F(QuickStartPanelWindow, MovesByDraggingItsBackground) {
  movesByDraggingItsBackground();
}

TEST_F(UnderWindowManagerQuickStartPanel, ShowsUndecoratedAboveAndKeyAndGivesTheFocusBack) {
  WindowSpec app;
  app.bounds = {100, 120, 700, 500};
  app.title = "Focused Before";
  const Window before = create(app);
  ASSERT_TRUE(eventually([&] { return activeWindow(display_) == before; })) << "the manager focuses it";
  const Window panel = show();
  ASSERT_NE(panel, 0u);
  EXPECT_EQ(activeWindow(display_), panel);
  EXPECT_TRUE(holdsFocus(display_, panel));
  EXPECT_TRUE(hasState(display_, panel, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(hasState(display_, panel, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(undecorated(display_, panel)) << "no border, no title bar";
  const platform::Rect bounds = onRoot(display_, panel);
  EXPECT_EQ(bounds.x, DisplayWidth(display_, DefaultScreen(display_)) / 2 - 320);
  screenshot("quick-start-panel-under-wm");
  // Raising the other window does not cover the panel.
  XRaiseWindow(display_, before);
  XSync(display_, False);
  pause(200);
  EXPECT_GT(stackPlace(display_, panel), stackPlace(display_, before)) << "above";
  EXPECT_EQ(line(300ms), Json()) << "still shown";

  input_.type("hi");
  input_.key(XK_Return);
  const Json sent = line();
  EXPECT_EQ(sent["type"], "send");
  EXPECT_EQ(sent["text"], "hi");
  program_->write("{\"type\":\"result\",\"ok\":true}\n");
  EXPECT_EQ(line(), visible(false, false, false));
  EXPECT_TRUE(eventually([&] { return windowsTitled(display_, panelTitle).empty(); })) << "nothing left";
  EXPECT_TRUE(eventually([&] { return activeWindow(display_) == before; })) << "the focus goes back";
}

TEST_F(UnderWindowManagerQuickStartPanel, KeepsTheKeyboardThroughAGrab) { keepsTheKeyboardThroughAGrab(); }

TEST_F(UnderWindowManagerQuickStartPanel, KeepsWhereItWasMovedWhenItGrows) { keepsWhereItWasMovedWhenItGrows(); }

TEST_F(UnderWindowManagerQuickStartPanel, MovesByDraggingItsBackground) { movesByDraggingItsBackground(); }

TEST_F(UnderWindowManagerQuickStartPanel, StaysShownWhileTheWindowManagerMovesIt) {
  const Window panel = show();
  ASSERT_NE(panel, 0u);
  const platform::Rect before = onRoot(display_, panel);
  // Alt and a drag anywhere on a window: the manager's own move.
  input_.keyDown(XK_Alt_L, true);
  input_.drag(int(before.midX()), int(before.y) + 10, 100, 150);
  input_.keyDown(XK_Alt_L, false);
  EXPECT_TRUE(eventually([&] {
    const platform::Rect now = onRoot(display_, panel);
    return now.x == before.x + 100 && now.y == before.y + 150;
  }));
  EXPECT_EQ(line(300ms), Json()) << "still shown and key";
  EXPECT_TRUE(holdsFocus(display_, panel));
  EXPECT_EQ(activeWindow(display_), panel);
}

TEST_F(UnderWindowManagerQuickStartPanel, StaysOnEveryWorkspaceEachTimeItShows) {
  const auto desktops = longsOf(display_, DefaultRootWindow(display_), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL);
  if (desktops.empty() || desktops.front() < 2) GTEST_SKIP() << "one workspace";
  // Hidden once: a manager forgets a withdrawn window's workspaces.
  ASSERT_NE(show(), 0u);
  program_->write("{\"type\":\"hide\"}\n");
  ASSERT_EQ(line(), visible(false, false, false));
  const Window panel = show();
  ASSERT_NE(panel, 0u);
  const auto desktop = longsOf(display_, panel, "_NET_WM_DESKTOP", XA_CARDINAL);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(uint32_t(desktop.front()), 0xFFFFFFFFu) << "on all workspaces";
  switchDesktop(display_, 1);
  EXPECT_TRUE(eventually([&] {
    const auto current = longsOf(display_, DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    return !current.empty() && current.front() == 1;
  }));
  pause(300);
  EXPECT_EQ(line(300ms), Json()) << "still shown and key on the other workspace";
  EXPECT_FALSE(windowsTitled(display_, panelTitle).empty());
  switchDesktop(display_, 0);
}

TEST_F(UnderWindowManagerQuickStartPanel, PicksAWindowTheManagerFramesAndComesBelowIt) {
  WindowSpec target;
  target.bounds = {300, 200, 600, 400};
  target.title = "Framed Target";
  const Window window = create(target);
  ASSERT_TRUE(eventually([&] { return !windowsTitled(display_, "Framed Target").empty(); }));
  // The manager places a new window where it likes: put it where the panel has room below.
  XMoveWindow(display_, window, 300, 200);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return onRoot(display_, window).y >= 200 && onRoot(display_, window).y < 240; }));
  // The window as the desktop's window list gives it (the pick's rectangle).
  platform::LinuxDesktop desktop;
  std::optional<platform::Rect> listed;
  ASSERT_TRUE(eventually([&] {
    const auto rows = desktop.windowList(platform::kCGWindowListOptionOnScreenOnly, platform::kCGNullWindowID);
    for (const platform::WindowListRow& row : rows.value_or(platform::WindowList{})) {
      if (platform::uint32Field(row, platform::kCGWindowNumber) != uint32_t(window)) continue;
      const platform::RowDictionary* b = platform::dictionaryField(row, platform::kCGWindowBounds);
      if (b == nullptr) return false;
      listed = platform::Rect{platform::field(*b, "X")->real().value_or(0), platform::field(*b, "Y")->real().value_or(0),
                              platform::field(*b, "Width")->real().value_or(0),
                              platform::field(*b, "Height")->real().value_or(0)};
      return true;
    }
    return false;
  }));
  const platform::Rect client = onRoot(display_, window);
  input_.moveTo(int(client.midX()), int(client.midY()));
  pause(100);
  program_->write("{\"type\":\"pick\"}\n");
  const Json started = line();
  if (started == visible(false, false, false)) GTEST_SKIP() << "accessibility is off on this desktop";
  ASSERT_EQ(started, visible(true, false, true));
  pause(500);  // the hover outline
  screenshot("quick-start-pick-under-wm");
  input_.button(1, true);
  input_.button(1, false);
  const Json picked = line();
  EXPECT_EQ(picked, visible(true, true, true));
  Window panel = 0;
  ASSERT_TRUE(eventually([&] {
    const auto found = windowsTitled(display_, panelTitle);
    if (!found.empty()) panel = found.front();
    return panel != 0;
  }));
  platform::Rect placed;
  EXPECT_TRUE(eventually([&] {
    placed = onRoot(display_, panel);
    return placed.x == listed->x && placed.y == listed->maxY() + 10;
  })) << placed.x << "," << placed.y << " beside " << listed->x << "," << listed->maxY();
  EXPECT_EQ(activeWindow(display_), panel);
  pause(800);  // the overlays' sweep has ended
  screenshot("quick-start-panel-beside-framed-pick");
  // The pick describes the window.
  input_.type("this");
  input_.key(XK_Return);
  const Json sent = line();
  EXPECT_EQ(sent["pick"]["context"]["window"], "Framed Target");
}

TEST_F(UnderWindowManagerQuickStartPanel, PicksAButtonOfADecoratedApplicationWithItsPicture) {
  GtkFixtureProcess fixture({.title = "Framed Fixture", .x = 200, .y = 150, .elements = 0, .decorated = true});
  ASSERT_TRUE(fixture.ready());
  // The OK button's frame, read the way the panel reads it.
  const std::optional<platform::Rect> button = pickedFrame(fixture.pid(), "AXButton", "OK");
  ASSERT_TRUE(button);
  // Inside the manager's frame: the frame's title bar lies above the client area.
  const auto framed = windowsTitled(display_, "Framed Fixture");
  ASSERT_FALSE(framed.empty());
  EXPECT_FALSE(undecorated(display_, framed.front())) << "the manager decorates it";

  input_.moveTo(int(button->midX()), int(button->midY()));
  pause(100);
  program_->write("{\"type\":\"pick\"}\n");
  const Json started = line();
  if (started == visible(false, false, false)) GTEST_SKIP() << "accessibility is off on this desktop";
  ASSERT_EQ(started, visible(true, false, true));
  pause(500);
  screenshot("quick-start-pick-button-under-wm");
  input_.button(1, true);
  input_.button(1, false);
  EXPECT_EQ(line(), visible(true, true, true));
  Window panel = 0;
  ASSERT_TRUE(eventually([&] {
    const auto found = windowsTitled(display_, panelTitle);
    if (!found.empty()) panel = found.front();
    return panel != 0;
  }));
  EXPECT_TRUE(eventually([&] {
    const platform::Rect placed = onRoot(display_, panel);
    return placed.x == button->x && placed.y == button->maxY() + 10;
  })) << "10 below the button, left edges level";
  pause(1000);  // the screenshot is taken meanwhile
  input_.type("this");
  input_.key(XK_Return);
  const Json sent = line();
  EXPECT_EQ(sent["pick"]["context"]["label"], "OK");
  EXPECT_EQ(sent["pick"]["context"]["window"], "Framed Fixture");
  ASSERT_TRUE(sent["pick"].contains("png"));
  // The PNG's width and height: the button with 8 points around it, one pixel a point.
  const std::string base64 = sent["pick"]["png"].get<std::string>();
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string png;
  uint32_t bits = 0;
  int count = 0;
  for (char c : base64.substr(0, 32)) {
    bits = (bits << 6) | uint32_t(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      png.push_back(char((bits >> count) & 0xFF));
    }
  }
  ASSERT_GE(png.size(), 24u);
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 | uint32_t(uint8_t(png[at + 2])) << 8 |
           uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(word(16), uint32_t(button->width + 16));
  EXPECT_EQ(word(20), uint32_t(button->height + 16));
}

}  // namespace
}  // namespace velm::testing
