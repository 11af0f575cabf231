// The agent's "--setup-permissions" window as a user meets it on the display: floating at
// the top right, moved by its background, a second start handing over without moving it,
// Escape closing it; under a window manager (the UnderWindowManager suite, which skips
// without one) also docked beside a settings window the manager frames, following it,
// above the others and without taking the focus. Pictures go to the build folder's
// screenshots/.
#include "tests/linux/managed_windows.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/linux/linux_desktop.hpp"
#include "tests/linux/x11_pictures.hpp"
#include "tests/support/runtime_child.hpp"

extern char** environ;

namespace velm::testing {
namespace {

constexpr const char* setupTitle = "Set Up Computer Use";

class SetupWindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') display_ = XOpenDisplay(name);
    if (display_ == nullptr) GTEST_SKIP() << "no X display reachable";
    if (needsWindowManager() && !windowManagerRuns(display_)) GTEST_SKIP() << "no window manager manages the screen";
    char pattern[] = "/tmp/velm-setup-placement-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
  }
  void TearDown() override {
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  virtual bool needsWindowManager() const { return false; }

  std::unique_ptr<RuntimeChild> agent(std::vector<std::string> arguments) {
    std::vector<std::string> words{VELM_COMPUTER_USE_BINARY, "--setup-permissions", "--locale", "en"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return std::make_unique<RuntimeChild>(std::move(words), runtime_);
  }

  Window setupWindow() {
    Window found = 0;
    eventually([&] {
      const auto windows = windowsTitled(display_, setupTitle);
      if (!windows.empty()) found = windows.front();
      return found != 0;
    }, 10);
    return found;
  }

  void screenshot(const std::string& name) {
    XWindowAttributes root{};
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
    const platform::Image picture =
        grabPixels(display_, DefaultRootWindow(display_), {0, 0, double(root.width), double(root.height)});
    ASSERT_TRUE(picture.isWellFormed());
    ASSERT_TRUE(savePicture(picture, name + ".png"));
  }

  // Floats at the top right, moves by its background, keeps its place when a second start
  // hands over, and closes on Escape.
  void floatsAndMovesByItsBackground() {
    auto first = agent({});
    ASSERT_EQ(first->output(6), "ready\n");
    const Window window = setupWindow();
    ASSERT_NE(window, 0u);
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    platform::Rect before;
    ASSERT_TRUE(eventually([&] {
      before = onRoot(display_, window);
      return before.maxX() == screenWidth - 12 && before.y == 12;
    })) << "floats 12 in from the top right: " << before.x << "," << before.y;
    pause(300);

    UserInput input(display_);
    // Under Openbox on this virtual display the first press on an unfocused window is
    // taken for the focus and never reaches the toolkit (a plain Xlib client gets it):
    // a first click gives the window the focus.
    input.moveTo(int(before.x) + 30, int(before.maxY()) - 8);
    pause(150);
    input.button(1, true);
    input.button(1, false);
    pause(300);
    // The bottom margin, left of the buttons: background.
    input.drag(int(before.x) + 30, int(before.maxY()) - 8, -300, 200);
    platform::Rect moved;
    EXPECT_TRUE(eventually([&] {
      moved = onRoot(display_, window);
      return moved.x == before.x - 300 && moved.y == before.y + 200;
    })) << "moved with the pointer: " << moved.x << "," << moved.y;
    screenshot(std::string("setup-window-moved") + (needsWindowManager() ? "-under-wm" : ""));

    auto second = agent({"screen-recording"});
    EXPECT_EQ(second->output(7, 5), "ready\n");
    EXPECT_EQ(second->status(), 0);
    pause(600);
    EXPECT_EQ(windowsTitled(display_, setupTitle).size(), 1u) << "the second shows nothing";
    EXPECT_EQ(onRoot(display_, window).x, moved.x) << "the first stays where the user put it";
    EXPECT_EQ(onRoot(display_, window).y, moved.y);

    // A click gives it the keyboard (under a manager; without one it follows the pointer).
    const platform::Rect now = onRoot(display_, window);
    input.moveTo(int(now.x) + 30, int(now.maxY()) - 8);
    pause(150);
    input.button(1, true);
    input.button(1, false);
    pause(300);
    input.key(XK_Escape);
    EXPECT_EQ(first->status(), 0);
    EXPECT_TRUE(eventually([&] { return windowsTitled(display_, setupTitle).empty(); }));
  }

  Display* display_ = nullptr;
  std::string runtime_;
};

class UnderWindowManagerSetupWindow : public SetupWindowPlacement {
 protected:
  bool needsWindowManager() const override { return true; }
};

TEST_F(SetupWindowPlacement, FloatsAndMovesByItsBackground) { floatsAndMovesByItsBackground(); }

TEST_F(UnderWindowManagerSetupWindow, FloatsAndMovesByItsBackground) { floatsAndMovesByItsBackground(); }

TEST_F(UnderWindowManagerSetupWindow, ASecondStartBringsItToTheWorkspaceInUse) {
  const auto desktops = longsOf(display_, DefaultRootWindow(display_), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL);
  if (desktops.empty() || desktops.front() < 2) GTEST_SKIP() << "one workspace";
  auto first = agent({});
  ASSERT_EQ(first->output(6), "ready\n");
  const Window window = setupWindow();
  ASSERT_NE(window, 0u);
  // The user goes to another workspace, then asks for the setup again.
  switchDesktop(display_, 1);
  ASSERT_TRUE(eventually([&] { return windowsTitled(display_, setupTitle).empty(); })) << "left behind";
  auto second = agent({"accessibility"});
  EXPECT_EQ(second->output(7, 5), "ready\n");
  EXPECT_EQ(second->status(), 0);
  EXPECT_TRUE(eventually([&] { return !windowsTitled(display_, setupTitle).empty(); })) << "shown where the user is";
  const auto desktop = longsOf(display_, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(desktop.front(), 1u);
  EXPECT_FALSE(holdsFocus(display_, window)) << "it comes to the front without the keyboard";
  switchDesktop(display_, 0);
}

TEST_F(UnderWindowManagerSetupWindow, DocksBesideTheSettingsWindowWithoutTakingTheFocus) {
  RuntimeChild standIn({std::string(VELM_FIXTURE_DIR) + "/velm-settings-stand-in", "--size", "700x500"}, runtime_);
  const std::string ready = standIn.firstLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const Window settings = Window(std::stoul(ready.substr(6)));
  // The manager places it where it likes and focuses it; put it where the panel fits right.
  XMoveWindow(display_, settings, 200, 150);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return activeWindow(display_) == settings; })) << "the manager focuses it";

  platform::LinuxDesktop desktop;
  auto listed = [&]() -> std::optional<platform::Rect> {
    const auto rows = desktop.windowList(platform::kCGWindowListOptionOnScreenOnly, platform::kCGNullWindowID);
    for (const platform::WindowListRow& row : rows.value_or(platform::WindowList{})) {
      if (platform::uint32Field(row, platform::kCGWindowNumber) != uint32_t(settings)) continue;
      const platform::RowDictionary* b = platform::dictionaryField(row, platform::kCGWindowBounds);
      if (b == nullptr) return std::nullopt;
      return platform::Rect{platform::field(*b, "X")->real().value_or(0), platform::field(*b, "Y")->real().value_or(0),
                            platform::field(*b, "Width")->real().value_or(0),
                            platform::field(*b, "Height")->real().value_or(0)};
    }
    return std::nullopt;
  };
  std::optional<platform::Rect> beside;
  ASSERT_TRUE(eventually([&] {
    beside = listed();
    return beside && beside->y >= 150 && beside->y < 190;
  }));

  auto setup = agent({"all"});
  ASSERT_EQ(setup->output(6), "ready\n");
  const Window window = setupWindow();
  ASSERT_NE(window, 0u);
  // Beside the settings window as the window list gives it (what the docking reads).
  platform::Rect docked;
  EXPECT_TRUE(eventually([&] {
    docked = onRoot(display_, window);
    return docked.x == beside->maxX() + 12 && docked.y == beside->y;
  })) << docked.x << "," << docked.y << " beside " << beside->maxX() << "," << beside->y;
  EXPECT_EQ(activeWindow(display_), settings) << "the settings window keeps the focus";
  EXPECT_FALSE(holdsFocus(display_, window));
  EXPECT_TRUE(hasState(display_, window, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(undecorated(display_, window));
  XRaiseWindow(display_, settings);
  XSync(display_, False);
  pause(300);
  EXPECT_GT(stackPlace(display_, window), stackPlace(display_, settings)) << "above the settings window";
  screenshot("setup-window-docked-under-wm");

  // It follows the settings window.
  XMoveWindow(display_, settings, 100, 250);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] {
    beside = listed();
    return beside && beside->y >= 250 && beside->y < 290;
  }));
  EXPECT_TRUE(eventually([&] {
    docked = onRoot(display_, window);
    return docked.x == beside->maxX() + 12 && docked.y == beside->y;
  })) << docked.x << "," << docked.y << " beside " << beside->maxX() << "," << beside->y;
  standIn.closeInput();
  EXPECT_EQ(standIn.status(), 0);
}

}  // namespace
}  // namespace velm::testing
