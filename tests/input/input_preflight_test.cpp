#include "computer-use/input/input_preflight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/sim_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using platform::AXElement;
using platform::AXValue;
using platform::Point;
using platform::Rect;
using tests::failureCode;

constexpr int32_t agent = 4242;
const Rect notesFrame{100, 100, 800, 600};
const Point point{300, 300};

struct Outcome {
  std::string code;
  std::optional<uint32_t> occluder;
};

class InputPreflightTest : public testing::Test {
 protected:
  InputPreflightTest() {
    clock.advance(std::chrono::seconds(100));
    app = ax.application(501);
    root = ax.addWindow(501, notesFrame, "Shopping");
    button = ax.addChild(root, {{"AXRole", "AXButton"},
                                {"AXPosition", Point{250, 250}},
                                {"AXSize", platform::Size{100, 100}}});
    ax.set(app, "AXFocusedWindow", AXValue(root));
    identity = link::ProcessIdentity::read(501, desktop.processes);
    elements->refs[3] = button;
    elements->listed[3] = {"AXPress"};
    elements->expires = platform::seconds(clock.now()) + 15;
  }

  windows::WindowRow row() const {
    windows::WindowRow bound;
    bound.id = 11;
    bound.pid = 501;
    bound.bounds = notesFrame;
    bound.visible = true;
    bound.title = "Shopping";
    return bound;
  }

  InputPreflight preflight(std::optional<int64_t> element = std::nullopt) {
    StackLookups stack{
        [this] { return windows::onScreen(desktop); },
        [](int32_t pid) { return pid == 90; },
        [](const platform::WindowListRow&) { return false; },
        {},
        [](const platform::WindowListRow&) { return std::optional<std::function<bool()>>{}; },
        [](const platform::WindowListRow&, const Rect&) { return std::optional<std::vector<Rect>>{}; },
        [this] { return activeDisplayBounds(desktop); },
        [this](int32_t pid) { return link::WindowServerRows::executablePath(pid, desktop.processes); },
    };
    PreflightServices services{ax,
                               desktop.desktop(),
                               desktop.processes,
                               clock,
                               access,
                               [this] { return screen.load(); },
                               [this] {
                                 if (liveFailure) throw link::Failure(*liveFailure);
                               },
                               std::nullopt,
                               platform::seconds(clock.now()) + 5,
                               stack,
                               &skyLight,
                               [this](double seconds) {
                                 clock.sleepFor(std::chrono::duration_cast<platform::Duration>(
                                     std::chrono::duration<double>(seconds)));
                               },
                               [this](const AXElement& element, uint32_t window, int32_t pid) {
                                 ++madeMain;
                                 EXPECT_EQ(element, root);
                                 EXPECT_EQ(window, 11u);
                                 EXPECT_EQ(pid, 501);
                                 if (onMakeMain) onMakeMain();
                                 return true;
                               },
                               agent};
    windows::WindowMatch match{row(), identity, root,
                               *desktop.application(501)};
    if (blockedBundle) match.app.bundleIdentifier = blockedBundle;
    return InputPreflight(services, {match, app, element, std::nullopt, elements});
  }

  Outcome run(InputPreflight& check, std::optional<Point> at, const std::vector<platform::Event>& events = {{}}) {
    try {
      check.validateBatch(at, row(), events);
    } catch (const link::Failure& failure) {
      return {failure.code, failure.occluder ? std::optional<uint32_t>(failure.occluder->window) : std::nullopt};
    }
    return {"", std::nullopt};
  }

  // The scene with the keyboard focus in another window of Notes ("Other", returned) while
  // Mail is the frontmost application.
  AXElement focusElsewhere() {
    scene({});
    const AXElement other = ax.addWindow(501, {150, 150, 300, 200}, "Other");
    ax.set(app, "AXFocusedWindow", AXValue(other));
    desktop.setFrontmost(platform::FrontmostApplication{502, "com.apple.mail"});
    desktop.addApplication({501, "com.apple.Notes", "Notes", "/Applications/Notes.app",
                            "/Applications/Notes.app/Contents/MacOS/Notes", platform::ActivationPolicy::regular,
                            false});
    return other;
  }

  void scene(const std::vector<sim::SimWindow>& front) {
    std::vector<sim::SimWindow> windows = front;
    windows.push_back({11, 501, "Notes", 0, notesFrame, "Shopping"});
    windows.push_back({21, 502, "Mail", 0, {300, 200, 800, 500}, "Inbox"});
    desktop.setWindows(windows);
  }

  platform::ManualClock clock;
  sim::SimDesktop desktop;
  sim::SimAccessibility ax;
  std::atomic<bool> accessibility{true};
  std::atomic<bool> screen{true};
  link::DesktopAccess access{{desktop.desktop(), desktop.processes, [this] { return accessibility.load(); },
                              [this] { return screen.load(); }}};
  AXElement app;
  AXElement root;
  AXElement button;
  link::ProcessIdentity identity;
  std::shared_ptr<windows::WindowElements> elements = std::make_shared<windows::WindowElements>(AXElement());
  std::optional<std::string> liveFailure;
  std::optional<std::string> blockedBundle;
  std::optional<SkyLight> skyLight;
  int madeMain = 0;
  std::function<void()> onMakeMain;
};

TEST_F(InputPreflightTest, EachStepFailsInTurnInOrder) {
  // Every fault at once; taking them away one by one from the first shows each step's code
  // in order.
  struct Fault {
    const char* name;
    std::function<void(bool on)> apply;
    std::string code;
    std::optional<uint32_t> occluder;
  };
  bool coverOn = false;
  bool paletteOn = false;
  const auto rebuild = [&] {
    std::vector<sim::SimWindow> front;
    if (coverOn) front.push_back({61, 502, "Mail", 0, {280, 280, 50, 50}, "Compose"});
    if (paletteOn) front.push_back({62, 502, "Mail", 3, {280, 280, 50, 50}, "Palette"});
    scene(front);
  };
  const std::vector<Fault> faults{
      {"process changed",
       [&](bool on) {
         desktop.addProcess(501, "/Applications/Notes.app/Contents/MacOS/Notes", on ? 9999 : 501);
       },
       "process_identity_changed", std::nullopt},
      {"screen recording revoked", [&](bool on) { screen = !on; }, "screen_recording_permission_required",
       std::nullopt},
      {"request past its deadline",
       [&](bool on) { liveFailure = on ? std::optional<std::string>("action_outcome_unknown") : std::nullopt; },
       "action_outcome_unknown", std::nullopt},
      {"window list unreadable", [&](bool on) { desktop.setWindowListReadable(!on); }, "console_unavailable",
       std::nullopt},
      {"accessibility revoked", [&](bool on) { accessibility = !on; }, "accessibility_permission_required",
       std::nullopt},
      {"another application's window at the point",
       [&](bool on) {
         coverOn = on;
         rebuild();
       },
       "window_occluded", 61},
      {"another application's palette at the point",
       [&](bool on) {
         paletteOn = on;
         rebuild();
       },
       "window_occluded", 62},
      {"element numbers lapsed",
       [&](bool on) { elements->expires = on ? platform::seconds(clock.now()) : platform::seconds(clock.now()) + 15; },
       "element_unavailable", std::nullopt},
      {"protected application",
       [&](bool on) { blockedBundle = on ? std::optional<std::string>("com.velm.desktop.helper") : std::nullopt; },
       "app_blocked", std::nullopt},
  };
  for (const Fault& fault : faults) fault.apply(true);
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    InputPreflight check = preflight(3);
    const Outcome outcome = run(check, point);
    EXPECT_EQ(outcome.code, fault.code);
    EXPECT_EQ(outcome.occluder, fault.occluder);
    fault.apply(false);
  }
  InputPreflight check = preflight(3);
  EXPECT_EQ(run(check, point).code, "");
}

TEST_F(InputPreflightTest, PointerGroupsNeedADisplayAndTheSameTarget) {
  InputPreflight check = preflight();
  desktop.setScreens({});
  scene({});
  // Half-way between the display's right edge and beyond it.
  EXPECT_EQ(run(check, Point{1500, 300}).code, "window_coordinate_out_of_bounds");

  // A popup of the same application opened at the point: the step's target is no longer
  // the one that receives the events.
  const Rect menu{280, 280, 150, 100};
  ax.addChild(app, {{"AXRole", "AXMenu"}, {"AXPosition", Point{280, 280}}, {"AXSize", platform::Size{150, 100}}});
  scene({{41, 501, "Notes", 101, menu, std::nullopt}});
  const Outcome popup = run(check, point);
  EXPECT_EQ(popup.code, "window_occluded");

  // The bound window moved after the step began.
  desktop.setWindows(std::vector<sim::SimWindow>{{11, 501, "Notes", 0, {110, 100, 800, 600}, "Shopping"}});
  EXPECT_EQ(run(check, point).code, "window_unavailable");
}

TEST_F(InputPreflightTest, ScreenRecordingGrantedNowSetsTheLatch) {
  InputPreflight check = preflight();
  scene({});
  EXPECT_EQ(run(check, point).code, "");
  // The latch now makes the desktop check itself require Screen Recording.
  screen = false;
  EXPECT_EQ(failureCode([&] { access.check(); }), "screen_recording_permission_required");
}

TEST_F(InputPreflightTest, DragEndCheckSkipsTheElementCheckButNotTheBlockedCheck) {
  scene({});
  elements->expires = 0;
  InputPreflight check = preflight(3);
  EXPECT_EQ(run(check, point, {}).code, "") << "no events: no element check";
  EXPECT_EQ(run(check, point).code, "element_unavailable");
  blockedBundle = "com.velm.desktop.helper";
  InputPreflight blocked = preflight(3);
  EXPECT_EQ(run(blocked, point, {}).code, "app_blocked");
}

TEST_F(InputPreflightTest, KeyboardFocusInTheBoundWindow) {
  scene({});
  InputPreflight check = preflight();
  EXPECT_EQ(run(check, std::nullopt).code, "");
  EXPECT_FALSE(check.mayRecoverFocus()) << "the focus was confirmed";
  EXPECT_EQ(madeMain, 0);
}

TEST_F(InputPreflightTest, FocusRecoveryMakesTheBoundWindowKeyWithoutChangingTheFrontmostApplication) {
  const AXElement other = focusElsewhere();
  struct Case {
    const char* name;
    std::function<void()> onMakeMain;
    std::function<void()> before;
    int madeMain;
    std::string code;
  };
  const Case cases[] = {
      {"recovered", [&] { ax.set(app, "AXFocusedWindow", AXValue(root)); }, {}, 1, ""},
      {"the recovery brought the application to the front",
       [&] {
         ax.set(app, "AXFocusedWindow", AXValue(root));
         desktop.setFrontmost(platform::FrontmostApplication{501, "com.apple.Notes"});
       },
       {}, 1, "window_focus_unavailable"},
      {"the application is already frontmost", {},
       [&] { desktop.setFrontmost(platform::FrontmostApplication{501, "com.apple.Notes"}); }, 0,
       "window_focus_unavailable"},
      // A modal window of the application is one of the bound window's surfaces.
      {"the focused window is modal", {}, [&] { ax.set(other, "AXModal", AXValue(true)); }, 0, ""},
      {"the focused window is minimised", {}, [&] { ax.set(other, "AXMinimized", AXValue(true)); }, 0,
       "window_focus_unavailable"},
      {"focus elsewhere and nothing changes it", {}, {}, 1, "window_focus_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ax.set(app, "AXFocusedWindow", AXValue(other));
    ax.set(other, "AXModal", AXValue(false));
    ax.set(other, "AXMinimized", AXValue(false));
    desktop.setFrontmost(platform::FrontmostApplication{502, "com.apple.mail"});
    if (c.before) c.before();
    madeMain = 0;
    onMakeMain = c.onMakeMain;
    InputPreflight check = preflight();
    EXPECT_EQ(run(check, std::nullopt).code, c.code);
    EXPECT_EQ(madeMain, c.madeMain);
    if (c.madeMain > 0) {
      // One attempt per input step: a retry waits for the focus without recovering again.
      (void)run(check, std::nullopt);
      EXPECT_EQ(madeMain, c.madeMain);
    }
  }
}

TEST_F(InputPreflightTest, FocusRecoveryTriesThePrivatePathFirst) {
  const AXElement other = focusElsewhere();
  sim::SimEventPosting posting;
  sim::SimSystemLog log;
  posting.enablePrivateFunctions();
  skyLight = SkyLight::resolve(posting, clock, log);
  onMakeMain = [&] { ax.set(app, "AXFocusedWindow", AXValue(root)); };
  InputPreflight check = preflight();
  EXPECT_EQ(run(check, std::nullopt).code, "");
  // Activation, two key-window records and the deactivation; the focus did not move, so the
  // main-window request followed.
  EXPECT_EQ(posting.records().size(), 4u);
  EXPECT_EQ(madeMain, 1);
}

TEST(VerifyKeyboardTargetTest, FocusedRecoveredOrNot) {
  sim::SimAccessibility ax;
  const AXElement expected = ax.addWindow(1, {0, 0, 10, 10});
  const AXElement other = ax.addWindow(1, {0, 0, 20, 20});
  int recoveries = 0;
  const auto recoverTo = [&](std::optional<AXElement> element) {
    return [&recoveries, element] {
      ++recoveries;
      return element;
    };
  };
  EXPECT_EQ(failureCode([&] { InputPreflight::verifyKeyboardTarget(expected, expected, recoverTo(other)); }), "");
  EXPECT_EQ(recoveries, 0);
  EXPECT_EQ(failureCode([&] { InputPreflight::verifyKeyboardTarget(expected, other, recoverTo(expected)); }), "");
  EXPECT_EQ(failureCode([&] { InputPreflight::verifyKeyboardTarget(expected, std::nullopt, recoverTo(other)); }),
            "window_focus_unavailable");
  EXPECT_EQ(failureCode([&] { InputPreflight::verifyKeyboardTarget(expected, other, recoverTo(std::nullopt)); }),
            "window_focus_unavailable");
  EXPECT_EQ(failureCode([&] { InputPreflight::verifyKeyboardTarget(expected, other); }), "window_focus_unavailable");
  EXPECT_EQ(recoveries, 3);
  EXPECT_EQ(failureCode([&] {
              InputPreflight::verifyKeyboardTarget(expected, other, [] () -> std::optional<AXElement> {
                throw link::Failure("process_identity_changed");
              });
            }),
            "process_identity_changed");
}

}  // namespace
}  // namespace velm::input
