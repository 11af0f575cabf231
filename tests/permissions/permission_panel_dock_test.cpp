#include "computer-use/permissions/permission_panel_dock.hpp"

#include <gtest/gtest.h>

#include "tests/permissions/flow_fixture.hpp"

namespace velm::permissions {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using State = PermissionPanelDockState;

const Rect visible{0, 0, 1440, 875};
const Size panelSize{424, 300};

TEST(DockPermissionPanel, PicksRightLeftBelowOrTheLeastOverlap) {
  const struct {
    const char* name;
    std::optional<Rect> settings;
    Size size;
    Point origin;
  } cases[] = {
      {"no settings window: top right, 12 in", std::nullopt, panelSize,
       {1440 - 424 - 12, 875 - 300 - 12}},
      {"room on the right: tops level", Rect{100, 300, 700, 500}, panelSize, {812, 500}},
      {"room only on the left", Rect{700, 300, 700, 500}, panelSize, {700 - 424 - 12, 500}},
      {"room only below: right edges level", Rect{300, 400, 1000, 400}, panelSize,
       {1300 - 424, 400 - 300 - 12}},
      // Nothing fits: right clamps to x 1016 (overlap 384 × 300), left to x 0 (overlap
      // 324 × 300), below to y 0 (overlap 424 × 200): the one below covers least.
      {"none: least overlap", Rect{100, 100, 1300, 600}, panelSize, {976, 0}},
      // All three clamp to an overlap of 424 × 300; the first, right, wins.
      {"none, tie: the first", Rect{0, 0, 1440, 700}, panelSize, {1016, 400}},
      {"larger than the screen keeps left and bottom on the visible frame", std::nullopt,
       {1600, 1000}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dockPermissionPanel(c.size, c.settings, visible), c.origin) << c.name;
  }
}

TEST(DockPermissionPanel, UpdateDocksFloatsAndKeepsAMovedPanel) {
  const Rect frame{500, 200, 424, 300};
  const Rect settings{100, 300, 700, 500};
  const struct {
    const char* name;
    State state;
    std::optional<Rect> settings;
    Size size;
    PermissionPanelDockUpdate expected;
  } cases[] = {
      {"first placement without settings floats top right", State::unpositioned, std::nullopt,
       panelSize, {State::floating, Rect{1004, 563, 424, 300}}},
      {"settings found docks", State::floating, settings, panelSize,
       {State::docked, Rect{812, 500, 424, 300}}},
      {"settings gone: floats where it stands", State::docked, std::nullopt, panelSize,
       {State::floating, std::nullopt}},
      {"floating stays where the user put it", State::floating, std::nullopt, panelSize,
       {State::floating, std::nullopt}},
      {"a taller panel keeps its top-left corner", State::floating, std::nullopt, {424, 350},
       {State::floating, Rect{500, 150, 424, 350}}},
      {"and is pulled inside the visible frame", State::floating, std::nullopt, {424, 900},
       {State::floating, Rect{500, 0, 424, 900}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update(c.state, c.settings, frame, c.size, visible), c.expected) << c.name;
  }
  EXPECT_TRUE((PermissionPanelDockUpdate{State::floating, std::nullopt}.isMovable()));
  EXPECT_FALSE((PermissionPanelDockUpdate{State::docked, std::nullopt}.isMovableByWindowBackground()));
  // An unchanged floating frame off the visible frame is left unclamped.
  EXPECT_EQ(update(State::floating, std::nullopt, {-300, 0, 424, 300}, panelSize, visible).frame,
            std::nullopt);
}

TEST(ResizeFloatingPermissionPanel, KeepsTheTopLeftCorner) {
  const Rect frame{1200, 700, 424, 300};
  EXPECT_EQ(resizeFloatingPermissionPanel(frame, panelSize, visible), frame);
  EXPECT_EQ(resizeFloatingPermissionPanel(frame, {424, 350}, std::nullopt),
            (Rect{1200, 650, 424, 350}));
  EXPECT_EQ(resizeFloatingPermissionPanel(frame, {424, 350}, visible), (Rect{1016, 525, 424, 350}));
}

platform::WindowListRow settingsRow(platform::RowValue layer, platform::RowValue bounds) {
  return {{std::string(platform::kCGWindowLayer), std::move(layer)},
          {std::string(platform::kCGWindowBounds), std::move(bounds)}};
}

TEST(ExtractSettingsFrame, NeedsANormalWindowLargerThan200PointsAndFlipsY) {
  const platform::RowValue good = platform::boundsDictionary({100, 50, 700, 500});
  EXPECT_EQ(extractSettingsFrame(settingsRow(0, good), 900), (Rect{100, 350, 700, 500}));
  const struct {
    const char* name;
    platform::WindowListRow row;
  } refused[] = {
      {"layer 3", settingsRow(3, good)},
      {"layer as text", settingsRow("0", good)},
      {"no layer", {{std::string(platform::kCGWindowBounds), good}}},
      {"exactly 200 wide", settingsRow(0, platform::boundsDictionary({0, 0, 200, 500}))},
      {"exactly 200 high", settingsRow(0, platform::boundsDictionary({0, 0, 500, 200}))},
      {"bounds not a dictionary", settingsRow(0, "100,50,700,500")},
      {"bounds missing a key",
       settingsRow(0, platform::RowDictionary{{"X", 0}, {"Y", 0}, {"Width", 700}})},
  };
  for (const auto& c : refused) EXPECT_EQ(extractSettingsFrame(c.row, 900), std::nullopt) << c.name;
}

}  // namespace

namespace tests {
namespace {

using platform::Rect;

class DockTest : public FlowTest {
 protected:
  // The server's top-left bounds of a settings window whose toolkit frame is `frame`.
  static Rect server(Rect frame) { return {frame.x, 900 - frame.maxY(), frame.width, frame.height}; }
  double height() const { return panel.frame().height; }
};

TEST_F(DockTest, FloatsTopRightWithoutSettingsAndMayBeDragged) {
  start(std::nullopt);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::floating);
  EXPECT_EQ(panel.frame(), (Rect{1440 - 424 - 12, 875 - height() - 12, 424, height()}));
  EXPECT_TRUE(panel.isMovable());
  EXPECT_TRUE(panel.isMovableByWindowBackground());

  panel.moveByUser({300, 200});
  advance(1);
  EXPECT_EQ(panel.frame().x, 300) << "a floating panel stays where the user put it";
}

TEST_F(DockTest, DocksBesideSettingsFollowsItAndFloatsWhenItGoes) {
  const Rect settings{100, 300, 700, 500};
  showSettingsWindow(server(settings));
  start(std::nullopt);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::docked);
  EXPECT_EQ(panel.frame(), (Rect{812, 800 - height(), 424, height()}));
  EXPECT_FALSE(panel.isMovable());
  EXPECT_FALSE(panel.isMovableByWindowBackground());

  showSettingsWindow(server({150, 250, 700, 500}));
  advance(0.04);
  EXPECT_EQ(panel.frame().x, 862) << "the panel follows the window";

  desktop.setWindows(std::vector<sim::SimWindow>{});
  advance(0.04);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::floating);
  EXPECT_EQ(panel.frame().x, 862) << "it stays where it stands";
  EXPECT_TRUE(panel.isMovable());

  showSettingsWindow(server(settings));
  advance(0.04);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::docked);
  EXPECT_EQ(panel.frame().x, 812);
}

TEST_F(DockTest, OnlyVisibleNormalLargeWindowsOfTheSettingsApplicationCount) {
  const struct {
    const char* name;
    sim::SimWindow window;
  } cases[] = {
      {"200 wide", {61, settingsPid, "System Settings", 0, {100, 100, 200, 500}}},
      {"another layer", {61, settingsPid, "System Settings", 3, {100, 100, 700, 500}}},
      {"off screen", {61, settingsPid, "System Settings", 0, {100, 100, 700, 500}, "x", 1, false}},
      {"another application", {61, 501, "Notes", 0, {100, 100, 700, 500}}},
  };
  workspace.setRunning("com.apple.systempreferences", {settingsPid});
  for (const auto& c : cases) {
    desktop.setWindows(std::vector<sim::SimWindow>{c.window});
    start(std::nullopt);
    EXPECT_EQ(flow->dockState(), PermissionPanelDockState::floating) << c.name;
    onMain([this] { flow.reset(); });
  }
}

TEST_F(DockTest, AKnownSettingsWindowIsReadAloneBeforeAFullSearch) {
  showSettingsWindow(server({100, 300, 700, 500}));
  start(std::nullopt);
  EXPECT_EQ(flow->settingsWindow(), (PermissionFlow::SettingsWindow{settingsNumber, settingsPid}));
  const int lookups = workspace.lookups();
  advance(0.04);
  EXPECT_EQ(desktop.lastWindowListRequest(),
            std::make_pair(uint32_t{platform::kCGWindowListOptionIncludingWindow}, settingsNumber));
  EXPECT_EQ(workspace.lookups(), lookups) << "no search while the known window answers";

  // The window's number now belongs to another process: forget it and search again.
  desktop.setWindows(std::vector<sim::SimWindow>{
      {settingsNumber, 501, "Notes", 0, {0, 0, 700, 500}},
      {62, settingsPid, "System Settings", 0, server({100, 300, 700, 500})}});
  advance(0.04);
  EXPECT_GT(workspace.lookups(), lookups);
  EXPECT_EQ(flow->settingsWindow(), (PermissionFlow::SettingsWindow{62, settingsPid}));
}

TEST_F(DockTest, TheTimerFollowsTheIntervalRuleAndIsRemadeOnlyWhenItChanges) {
  start(std::nullopt);
  const auto dockTimers = [this] {
    std::vector<double> intervals;
    for (const CountingTimers::Made& made : timers.made()) {
      const double seconds = std::chrono::duration<double>(made.interval).count();
      if (seconds != PermissionFlow::pollInterval) intervals.push_back(seconds);
    }
    return intervals;
  };
  EXPECT_EQ(dockTimers(), std::vector<double>{0.04});
  EXPECT_EQ(timers.made().back().leeway, platform::Duration::zero());
  advance(0.5);
  EXPECT_EQ(dockTimers(), std::vector<double>{0.04}) << "the second after focus stays fast";
  advance(0.6);
  EXPECT_EQ(dockTimers(), (std::vector<double>{0.04, 0.25}));
  EXPECT_EQ(timers.made().back().leeway, secondsOf(0.05));

  desktop.setFrontmost(platform::FrontmostApplication{settingsPid, "com.apple.systempreferences"});
  advance(0.25);
  EXPECT_EQ(dockTimers(), (std::vector<double>{0.04, 0.25, 0.12}));
  panel.pressedButtons = 1;
  advance(0.12);
  EXPECT_EQ(dockTimers().back(), 0.04);
  panel.pressedButtons = 0;
  advance(0.04);
  EXPECT_EQ(dockTimers().back(), 0.12);
  const size_t made = dockTimers().size();
  advance(1);
  EXPECT_EQ(dockTimers().size(), made);

  // The settings window appearing counts as a change: 0.6 s at the fast interval.
  showSettingsWindow(server({100, 300, 700, 500}));
  advance(0.12);
  EXPECT_EQ(dockTimers().back(), 0.04);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::docked);
}

TEST_F(DockTest, WhileTheCardIsDraggedOnlyASizeChangeIsApplied) {
  start(std::nullopt);
  panel.moveByUser({300, 200});
  const Rect before = panel.frame();
  panel.ignoresMouse = true;
  showSettingsWindow(server({100, 300, 700, 500}));
  advance(0.5);
  EXPECT_EQ(panel.frame(), before) << "neither docks nor floats";

  grantAccessibility();  // the next poll shows a shorter recording step
  advance(0.75);
  const Rect after = panel.frame();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.maxY(), before.maxY()) << "the top-left corner stays";
  EXPECT_NE(after.height, before.height);

  panel.ignoresMouse = false;
  advance(0.25);
  EXPECT_EQ(flow->dockState(), PermissionPanelDockState::docked);
}

}  // namespace
}  // namespace tests
}  // namespace velm::permissions
