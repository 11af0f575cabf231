// The setup window on the virtual display: its four looks drawn by GTK (saved as
// screenshots under the build folder, build/screenshots/setup-window-*.png, for a person
// to look at), and the agent's "--setup-permissions" mode end to end.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/common/helper_locale.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/permissions/permission_panel_content.hpp"
#include "platform/linux/gtk_setup_panel.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_os_version.hpp"
#include "platform/linux/linux_permission_probes.hpp"
#include "platform/linux/linux_permission_system.hpp"
#include "platform/linux/pango_text_measurement.hpp"
#include "tests/support/runtime_child.hpp"
#include "tests/support/screenshot_folder.hpp"

extern char** environ;

namespace velm::permissions {
namespace {

using link::HelperLocale;
constexpr PermissionStep ax = PermissionStep::accessibility;
constexpr PermissionStep sr = PermissionStep::screenRecording;

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

using velm::testing::screenshotFolder;

// Waits up to `seconds` for `done`, handling the toolkit's events meanwhile.
bool waitFor(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    platform::GtkSetupPanel::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

PermissionSetupState look(std::optional<PermissionStep> step, PermissionSteps granted,
                          bool alerts = false) {
  PermissionSetupState state(std::nullopt, {ax, sr}, {});
  state.step = step;
  state.granted = std::move(granted);
  state.showsAlertHint = alerts;
  return state;
}

TEST(SetupWindow, DrawsItsFourLooksAtTheModelsSize) {
  if (!haveDisplay() || !platform::initializeGtk()) GTEST_SKIP() << "no display";
  const platform::PangoTextMeasurement text;
  const struct {
    const char* name;
    PermissionSetupState state;
    HelperLocale locale;
  } looks[] = {
      {"nothing-granted", look(ax, {}), HelperLocale::en},
      {"granted-step", look(ax, {ax}), HelperLocale::en},
      {"complete", look(std::nullopt, {ax, sr}), HelperLocale::en},
      {"complete-alerts", look(std::nullopt, {ax, sr}, true), HelperLocale::en},
      {"recording-ja", look(sr, {ax}), HelperLocale::ja},
  };
  for (const auto& c : looks) {
    platform::GtkSetupPanel panel;
    panel.configure({}, "/opt/velm");
    const platform::SetupPanelContent content =
        permissionPanelContent(c.state, c.locale, platform::linuxOperatingSystemVersion, text);
    panel.apply(content);
    panel.setFrame({100, 200, content.size.width, content.size.height});
    panel.orderFrontRegardless();
    ASSERT_TRUE(waitFor([&] { return panel.xWindow() != 0; })) << c.name;
    // Let the window map and draw.
    waitFor([] { return false; }, 0.4);
    const std::string path = (screenshotFolder() / ("setup-window-" + std::string(c.name) + ".png"));
    EXPECT_TRUE(panel.saveScreenshot(path)) << c.name;
    EXPECT_EQ(panel.frame().width, content.size.width) << c.name;
    EXPECT_EQ(panel.frame().height, content.size.height) << c.name;
    panel.orderOut();
  }
}

// A running "--setup-permissions" agent with its standard output on a pipe and a runtime
// folder (so a lock) of its own.
class SetupAgent : public velm::testing::RuntimeChild {
 public:
  SetupAgent(const std::vector<std::string>& arguments, const std::string& runtime)
      : RuntimeChild(words(arguments), runtime) {}

 private:
  static std::vector<std::string> words(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{VELM_COMPUTER_USE_BINARY, "--setup-permissions"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
};

struct ShownWindow {
  std::string title;
  platform::Rect bounds;  // root coordinates
};

// The process's one titled on-screen window, read from the desktop's window list.
std::optional<ShownWindow> shownWindow(platform::LinuxDesktop& desktop, pid_t pid,
                                       double seconds = 10) {
  std::optional<ShownWindow> found;
  waitFor(
      [&] {
        const std::optional<platform::WindowList> rows = desktop.windowList(
            platform::kCGWindowListOptionOnScreenOnly, platform::kCGNullWindowID);
        for (const platform::WindowListRow& row : rows.value_or(platform::WindowList{})) {
          const std::string* title = platform::stringField(row, platform::kCGWindowName);
          const platform::RowDictionary* bounds =
              platform::dictionaryField(row, platform::kCGWindowBounds);
          if (platform::int32Field(row, platform::kCGWindowOwnerPID) != pid || title == nullptr ||
              title->empty() || bounds == nullptr) {
            continue;
          }
          found = ShownWindow{*title,
                              {platform::field(*bounds, "X")->real().value_or(0),
                               platform::field(*bounds, "Y")->real().value_or(0),
                               platform::field(*bounds, "Width")->real().value_or(0),
                               platform::field(*bounds, "Height")->real().value_or(0)}};
          return true;
        }
        return false;
      },
      seconds);
  return found;
}

// Whether the application of `pid` shows an element of `role` named `name` and, when
// asked, in the checked state, through the accessibility bus.
bool accessibleShows(pid_t pid, AtspiRole role, const std::string& name, bool checked = false) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool shown = false;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count && !shown; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (application == nullptr) continue;
    if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) {
      std::vector<AtspiAccessible*> pending{application};
      g_object_ref(application);
      for (int visited = 0; !pending.empty() && visited < 400 && !shown; ++visited) {
        AtspiAccessible* node = pending.back();
        pending.pop_back();
        gchar* nodeName = atspi_accessible_get_name(node, nullptr);
        if (nodeName != nullptr && name == nodeName &&
            atspi_accessible_get_role(node, nullptr) == role) {
          AtspiStateSet* states = atspi_accessible_get_state_set(node);
          shown = !checked || atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
          g_object_unref(states);
        }
        g_free(nodeName);
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int c = 0; c < children && c < 64; ++c) {
          if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, c, nullptr)) {
            pending.push_back(child);
          }
        }
        g_object_unref(node);
      }
      for (AtspiAccessible* left : pending) g_object_unref(left);
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return shown;
}

bool eventually(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Presses Escape with the pointer over `bounds` (a display without a window manager gives
// the keyboard to the window under the pointer).
void pressEscapeOver(const platform::Rect& bounds) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, static_cast<int>(bounds.midX()),
                       static_cast<int>(bounds.midY()), 0);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  XTestFakeKeyEvent(display, escape, True, 0);
  XTestFakeKeyEvent(display, escape, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

class SetupAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "no display";
    char pattern[] = "/tmp/velm-setup-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime = pattern;
  }
  void TearDown() override {
    if (!runtime.empty()) std::filesystem::remove_all(runtime);
  }
  std::string runtime;
  platform::LinuxDesktop desktop;
};

TEST_F(SetupAgentTest, ShowsTheWindowInItsLocaleAndEndsOnEscape) {
  atspi_init();
  SetupAgent agent({"--locale", "ja"}, runtime);
  EXPECT_EQ(agent.output(6), "ready\n");
  const std::optional<ShownWindow> window = shownWindow(desktop, agent.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "コンピュータ操作の権限設定");
  EXPECT_EQ(window->bounds.width, 424);
  // The virtual session grants both permissions: the window shows the finished setup.
  EXPECT_TRUE(eventually(
      [&] { return accessibleShows(agent.pid(), ATSPI_ROLE_LABEL, "設定が完了しました"); }));
  pressEscapeOver(window->bounds);
  EXPECT_EQ(agent.status(), 0);
  EXPECT_EQ(agent.output(7, 0.2), "ready\n") << "nothing but ready";
}

// Switches the session's accessibility off for the test and on again afterwards. Only inside
// the test desktop's own session, whose settings store is its own.
class AccessibilityOff {
 public:
  AccessibilityOff() { switched_ = platform::setSessionAccessibility(false); }
  ~AccessibilityOff() {
    if (switched_) (void)platform::setSessionAccessibility(true);
  }
  [[nodiscard]] bool switched() const { return switched_; }

 private:
  bool switched_ = false;
};

TEST(LinuxPermissionSystem, TheTrustPromptSwitchesTheSessionsAccessibilityOn) {
  if (!haveDisplay() || std::getenv("VELM_WITH_APP") == nullptr) {
    GTEST_SKIP() << "only in the test desktop";
  }
  const AccessibilityOff off;
  ASSERT_TRUE(off.switched());
  platform::PermissionSystem& system = platform::linuxPermissionSystem();
  ASSERT_TRUE(eventually([&] { return !system.trustedAccessibilityClient(); }));
  system.requestAccessibilityTrust();
  EXPECT_TRUE(eventually([&] { return system.trustedAccessibilityClient(); }));
  system.requestPostEventAccess();  // nothing to ask for: XTest is there or not
  system.requestScreenCaptureAccess();
  EXPECT_TRUE(system.mayPostEvents());
  EXPECT_TRUE(system.mayCaptureScreen());
}

TEST_F(SetupAgentTest, ASecondStartHandsItsPaneToTheRunningWindow) {
  if (std::getenv("VELM_WITH_APP") == nullptr) GTEST_SKIP() << "only in the test desktop";
  // The once-only accessibility prompt (which would switch accessibility straight back on)
  // counts as shown for this build of the agent.
  struct stat record {};
  ASSERT_EQ(::stat(VELM_COMPUTER_USE_BINARY, &record), 0);
  const link::FileIdentity installation(record);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path markers =
      std::filesystem::path(home) / ".velm-desktop" / "computer-use";
  std::filesystem::create_directories(markers);
  std::ofstream(markers / ("requested-accessibility-" + std::to_string(installation.device) + "-" +
                           std::to_string(installation.inode)))
      .flush();

  const AccessibilityOff off;
  ASSERT_TRUE(off.switched());
  ASSERT_TRUE(eventually([] { return !platform::linuxPermissionProbes().trustedAccessibilityClient(); }));

  SetupAgent first({}, runtime);
  EXPECT_EQ(first.output(6), "ready\n");
  std::optional<ShownWindow> before = shownWindow(desktop, first.pid());
  ASSERT_TRUE(before);

  SetupAgent second({"screen-recording"}, runtime);
  EXPECT_EQ(second.output(7, 5), "ready\n");
  EXPECT_EQ(second.status(), 0);
  EXPECT_EQ(shownWindow(desktop, second.pid(), 0.3), std::nullopt) << "the second shows nothing";
  // Accessibility shows its card; the granted recording step does not, so the panel shrinks.
  std::optional<ShownWindow> after;
  EXPECT_TRUE(eventually([&] {
    after = shownWindow(desktop, first.pid());
    return after && after->bounds.height < before->bounds.height;
  })) << "the running window switched to the forwarded step";
  ASSERT_TRUE(after);
  EXPECT_EQ(after->bounds.maxY() - after->bounds.height, before->bounds.y) << "top stays";
  pressEscapeOver(after->bounds);
  EXPECT_EQ(first.status(), 0);
}

TEST_F(SetupAgentTest, DocksBesideTheSettingsApplicationsWindow) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string program = std::string(VELM_FIXTURE_DIR) + "/velm-settings-stand-in";
  const pid_t standIn = ::fork();
  if (standIn == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), "--at", "200,150", "--size", "700x500", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  char buffer[64] = {};
  pollfd ready{out[0], POLLIN, 0};
  ASSERT_GT(::poll(&ready, 1, 10000), 0);
  ASSERT_GT(::read(out[0], buffer, sizeof buffer - 1), 0);
  ASSERT_EQ(std::string(buffer).rfind("ready ", 0), 0u);

  {
    SetupAgent agent({"all"}, runtime);
    EXPECT_EQ(agent.output(6), "ready\n");
    std::optional<ShownWindow> window;
    EXPECT_TRUE(eventually([&] {
      window = shownWindow(desktop, agent.pid());
      return window && window->bounds.x == 200 + 700 + 12;
    })) << (window ? window->bounds.x : -1);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->bounds.y, 150) << "tops level";
  }
  ::close(in[1]);  // the stand-in ends with its input
  ::waitpid(standIn, nullptr, 0);
  ::close(out[0]);
}

}  // namespace
}  // namespace velm::permissions
