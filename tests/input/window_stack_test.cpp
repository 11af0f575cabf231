#include "computer-use/input/window_stack.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/sim/sim_desktop.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowList;

constexpr int32_t agent = 4242;
constexpr int32_t cursorLevel = 2147483630;
constexpr int32_t shieldLevel = 2147483628;
const Rect display{0, 0, 1440, 900};

sim::SimWindow window(uint32_t number, int32_t pid, const std::string& owner, int32_t layer, Rect bounds) {
  sim::SimWindow w;
  w.number = number;
  w.pid = pid;
  w.owner = owner;
  w.layer = layer;
  w.bounds = bounds;
  return w;
}

const sim::SimWindow notes = window(11, 501, "Notes", 0, {100, 100, 800, 600});
const sim::SimWindow mail = window(21, 502, "Mail", 0, {200, 200, 300, 300});
const sim::SimWindow dockWindow = window(5, 300, "Dock", 20, {250, 250, 100, 100});

struct Outcome {
  std::string code;  // "" when the check passed
  std::optional<link::WindowOccluder> occluder;
};

class WindowStackTest : public testing::Test {
 protected:
  WindowStackTest() {
    desktop.addProcess(600, "/opt/Recorder/recorder");
    desktop.addApplication({600, "com.example.recorder", "Recorder", "/opt/Recorder", "/opt/Recorder/recorder",
                            platform::ActivationPolicy::regular});
  }

  windows::WindowRow target() const {
    windows::WindowRow row;
    row.id = notes.number;
    row.pid = notes.pid;
    row.bounds = notes.bounds;
    row.visible = true;
    row.layer = 0;
    return row;
  }

  static WindowList listOf(const std::vector<sim::SimWindow>& windows) {
    WindowList rows;
    for (const sim::SimWindow& w : windows) rows.push_back(w.row());
    return rows;
  }

  Outcome check(const std::vector<sim::SimWindow>& front, std::optional<Point> point,
                const std::optional<windows::WindowRow>& aimed = std::nullopt) {
    std::vector<sim::SimWindow> all = front;
    all.push_back(notes);
    all.push_back(window(31, 503, "Behind", 0, {0, 0, 1440, 900}));
    const WindowList rows = list ? *list : listOf(all);
    try {
      verifyStack(rows, aimed ? *aimed : target(), point, lookups, {desktop, desktop, agent});
    } catch (const link::Failure& failure) {
      return {failure.code, failure.occluder};
    }
    return {"", std::nullopt};
  }

  sim::SimDesktop desktop;
  std::optional<WindowList> list;
  std::vector<Point> hitsAsked;
  int refreshes = 0;
  StackLookups lookups{
      [this]() -> std::optional<WindowList> {
        ++refreshes;
        return refreshed;
      },
      [](int32_t pid) { return pid == 90; },
      [](const platform::WindowListRow& row) { return platform::int32Field(row, platform::kCGWindowOwnerPID) == 700; },
      [this](Point p) -> std::optional<uint32_t> {
        hitsAsked.push_back(p);
        return hit;
      },
      // Only the Dock process (pid 300) verifies.
      [this](const platform::WindowListRow& row) -> std::optional<std::function<bool()>> {
        if (!dockVerified || platform::int32Field(row, platform::kCGWindowOwnerPID) != 300) return std::nullopt;
        return std::function<bool()>([this] { return dockStillSame; });
      },
      [this](const platform::WindowListRow& row, const Rect&) -> std::optional<std::vector<Rect>> {
        if (platform::int32Field(row, platform::kCGWindowLayer) != 21) return std::nullopt;
        return banners;
      },
      [] { return std::optional<std::vector<Rect>>{{display}}; },
      [this](int32_t pid) { return link::WindowServerRows::executablePath(pid, desktop.processes); },
  };
  std::optional<uint32_t> hit;
  bool dockVerified = true;
  bool dockStillSame = true;
  std::vector<Rect> banners;
  std::optional<WindowList> refreshed;
};

const Point point{300, 300};

TEST_F(WindowStackTest, CoveringWindowsOfEachKindInBothModes) {
  const auto shield = window(61, 600, "Recorder", shieldLevel, {298, 298, 4, 4});
  const auto systemShield = window(62, 90, "Window Server", shieldLevel, {298, 298, 4, 4});
  struct Case {
    const char* name;
    std::vector<sim::SimWindow> front;
    std::string pointCode, wholeCode;
  };
  const Case cases[] = {
      {"nothing in front", {}, "", ""},
      {"another application's window", {mail}, "", ""},
      {"the target's own floating panel", {window(41, 501, "Notes", 3, {250, 250, 200, 200})}, "window_occluded", ""},
      {"a tiny shield of an application", {shield}, "window_occluded", ""},
      {"a tiny shield of system software", {systemShield}, "window_occluded", "window_occluded"},
      {"the window server's cursor", {window(71, 90, "Window Server", cursorLevel, {290, 290, 32, 32})}, "", ""},
      {"a cursor-level window of another", {window(72, 502, "Window Server", cursorLevel, {290, 290, 32, 32})},
       "window_occluded", "window_occluded"},
      {"a covering window elsewhere", {window(81, 502, "Mail", 3, {950, 100, 100, 100})}, "", ""},
      {"an app's window on another layer elsewhere on the target", {window(82, 502, "Mail", 3, {700, 600, 50, 50})},
       "", "window_occluded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.front, point).code, c.pointCode);
    EXPECT_EQ(check(c.front, std::nullopt).code, c.wholeCode);
  }
}

TEST_F(WindowStackTest, AnOccluderIsNamedWithItsCoveringRectangle) {
  const auto panel = window(41, 502, "Mail", 3, {250, 250, 200, 200});
  const Outcome outcome = check({panel}, point);
  EXPECT_EQ(outcome.code, "window_occluded");
  ASSERT_TRUE(outcome.occluder);
  EXPECT_EQ(outcome.occluder->window, 41u);
  EXPECT_EQ(outcome.occluder->pid, 502);
  EXPECT_EQ(outcome.occluder->bounds, panel.bounds);
  EXPECT_EQ(outcome.occluder->bundleId, std::optional<std::string>("com.apple.mail"));

  // A window in front whose bounds cannot be read covers without a name.
  WindowList rows = listOf({panel, notes});
  rows[0].erase(std::string(platform::kCGWindowBounds));
  list = rows;
  const Outcome unreadable = check({}, point);
  EXPECT_EQ(unreadable.code, "window_occluded");
  EXPECT_FALSE(unreadable.occluder);
}

TEST_F(WindowStackTest, NotificationBannersCoverOnlyWhereTheyAre) {
  const auto centre = window(91, 400, "Notification Center", 21, display);
  banners = {{1100, 30, 320, 80}};
  EXPECT_EQ(check({centre}, point).code, "");
  banners = {{1100, 30, 320, 80}, {280, 280, 100, 60}};
  const Outcome covered = check({centre}, point);
  EXPECT_EQ(covered.code, "window_occluded");
  ASSERT_TRUE(covered.occluder);
  EXPECT_EQ(covered.occluder->bounds, (Rect{280, 280, 100, 60})) << "the banner, not the whole display";
}

TEST_F(WindowStackTest, TrustedOverlayNeedsTheHitTestToFindTheTarget) {
  const auto overlay = window(95, 700, "Remote", 1000, {0, 0, 1440, 900});
  hit = notes.number;
  EXPECT_EQ(check({overlay}, point).code, "");
  EXPECT_EQ(hitsAsked, std::vector<Point>{point});
  hitsAsked.clear();
  EXPECT_EQ(check({overlay}, std::nullopt).code, "");
  EXPECT_EQ(hitsAsked, std::vector<Point>{(Point{500, 400})}) << "the centre of the overlap";
  hit.reset();
  const Outcome refused = check({overlay}, point);
  EXPECT_EQ(refused.code, "window_occluded");
  ASSERT_TRUE(refused.occluder) << "not a Dock window: the overlay names itself";
  EXPECT_EQ(refused.occluder->window, 95u);
}

TEST_F(WindowStackTest, DockWindowInPointModeIsProbedAtThePoint) {
  const auto front = window(97, 502, "Mail", 3, {0, 0, 200, 200});  // in front of the Dock, not at the point
  refreshed = listOf({front, dockWindow, mail, notes, window(31, 503, "Behind", 0, display)});
  struct Case {
    const char* name;
    std::optional<uint32_t> hit;
    std::string code;
    std::optional<uint32_t> occluder;
  };
  const Case cases[] = {
      {"the target", 11, "", std::nullopt},
      {"a normal window between the Dock and the target", 21, "", std::nullopt},
      {"a window in front of the Dock", 97, "window_occluded", 97},
      {"nothing", std::nullopt, "window_occluded", std::nullopt},
      {"window 0", 0, "window_occluded", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hit = c.hit;
    // Window 97 covers the point for the hit case only: its bounds are moved over it.
    auto inFront = front;
    if (c.hit == 97u) inFront.bounds = {0, 0, 400, 400};
    if (c.hit == 97u) refreshed = listOf({inFront, dockWindow, mail, notes});
    const Outcome outcome = check({inFront, dockWindow, mail}, point);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.occluder ? std::optional<uint32_t>(outcome.occluder->window) : std::nullopt, c.occluder);
  }
}

TEST_F(WindowStackTest, DockWindowThatCannotBeVerified) {
  hit = notes.number;
  dockVerified = false;
  const Outcome unverified = check({dockWindow}, point);
  EXPECT_EQ(unverified.code, "window_occluded");
  ASSERT_TRUE(unverified.occluder);
  EXPECT_EQ(unverified.occluder->window, 5u);

  // A Dock-level window of another process is no Dock window either.
  dockVerified = true;
  const Outcome impostor = check({window(6, 502, "Mail", 20, {250, 250, 100, 100})}, point);
  EXPECT_EQ(impostor.code, "window_occluded");
  ASSERT_TRUE(impostor.occluder);
  EXPECT_EQ(impostor.occluder->window, 6u);
}

TEST_F(WindowStackTest, ADockWindowIsCheckedAgainInAFreshList) {
  hit = mail.number;
  const WindowList same = listOf({dockWindow, mail, notes});
  struct Case {
    const char* name;
    std::optional<WindowList> fresh;
    bool stillSame;
    std::string code;
  };
  auto moved = dockWindow;
  moved.bounds.x += 10;
  auto otherDock = dockWindow;
  otherDock.pid = 301;
  auto mailMoved = mail;
  mailMoved.bounds = {600, 600, 100, 100};
  const Case cases[] = {
      {"unchanged", same, true, ""},
      {"the Dock moved", listOf({moved, mail, notes}), true, "window_occluded"},
      {"another process holds the Dock window", listOf({otherDock, mail, notes}), true, "window_occluded"},
      {"the Dock process changed", same, false, "window_occluded"},
      {"no fresh list", std::nullopt, true, "window_occluded"},
      {"the target is gone from it", listOf({dockWindow, mail}), true, "window_occluded"},
      {"the hit window moved off the probe", listOf({dockWindow, mailMoved, notes}), true, "window_occluded"},
      {"the Dock and the hit window both went", listOf({notes}), true, ""},
      {"the hit window went, the Dock stayed", listOf({dockWindow, notes}), true, "window_occluded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refreshed = c.fresh;
    dockStillSame = c.stillSame;
    const Outcome outcome = check({dockWindow, mail}, point);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_FALSE(outcome.occluder) << "second-pass failures name no window";
  }
}

TEST_F(WindowStackTest, DockInWholeWindowModeIsProbedOverItsOverlap) {
  hit = notes.number;
  refreshed = listOf({dockWindow, notes});
  EXPECT_EQ(check({dockWindow}, std::nullopt).code, "");
  // Centre of the 100 x 100 overlap and points 2 in from each edge.
  EXPECT_EQ(hitsAsked, (std::vector<Point>{{300, 300}, {252, 300}, {348, 300}, {300, 252}, {300, 348}}));
}

TEST_F(WindowStackTest, TheTargetMustBeListedOnceAsKnown) {
  auto twice = notes;
  twice.number = 11;
  auto transparent = notes;
  auto movedTarget = notes;
  movedTarget.bounds.x = 101;
  struct Case {
    const char* name;
    WindowList rows;
  };
  WindowList alphaZero = listOf({notes});
  alphaZero[0].insert_or_assign(std::string(platform::kCGWindowAlpha), platform::RowValue(0.0));
  const Case cases[] = {
      {"listed twice", listOf({notes, twice})},
      {"alpha 0", alphaZero},
      {"other bounds", listOf({movedTarget})},
      {"not listed", listOf({mail})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list = c.rows;
    EXPECT_EQ(check({}, point).code, "window_unavailable");
  }
  list.reset();
  windows::WindowRow own = target();
  own.pid = agent;
  EXPECT_EQ(check({}, point, own).code, "window_unavailable");
  windows::WindowRow hidden = target();
  hidden.visible = false;
  EXPECT_EQ(check({}, point, hidden).code, "window_unavailable");
  EXPECT_EQ(check({}, Point{50, 50}).code, "window_coordinate_out_of_bounds");
  EXPECT_EQ(check({}, Point{900, 700}).code, "window_coordinate_out_of_bounds") << "the far edges are outside";
}

TEST(DockProbePointsTest, CentreAndPointsNearTheEdgesPerDisplay) {
  using Points = std::optional<std::vector<Point>>;
  EXPECT_EQ(dockProbePoints({0, 0, 100, 3}, {display}), (Points{{{50, 1.5}, {2, 1.5}, {98, 1.5}}}));
  EXPECT_EQ(dockProbePoints({10, 10, 6, 6}, {display}),
            (Points{{{13, 13}, {11.5, 13}, {14.5, 13}, {13, 11.5}, {13, 14.5}}}));
  // An overlap over two displays is probed on each; one on no display gives nothing.
  EXPECT_EQ(dockProbePoints({1438, 0, 4, 4}, {display, {1440, 0, 800, 600}}),
            (Points{{{1439, 2}, {1441, 2}}}));
  EXPECT_EQ(dockProbePoints({2000, 2000, 10, 10}, {display}), Points{});
  EXPECT_EQ(dockProbePoints({0, 0, 10, 10}, {display, Rect{0, 0, 0, 0}}), Points{}) << "an invalid display";
}

TEST(ActiveDisplayBoundsTest, ReadsEveryActiveDisplay) {
  sim::SimDesktop desktop;
  EXPECT_EQ(activeDisplayBounds(desktop), (std::optional<std::vector<Rect>>{{display}}));
}

}  // namespace
}  // namespace velm::input
