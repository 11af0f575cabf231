#include "computer-use/input/pointer_target.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/sim/sim_desktop.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowList;

constexpr int32_t agent = 4242;

sim::SimWindow window(uint32_t number, int32_t pid, int32_t layer, Rect bounds) {
  sim::SimWindow w;
  w.number = number;
  w.pid = pid;
  w.owner = "App" + std::to_string(pid);
  w.layer = layer;
  w.bounds = bounds;
  return w;
}

const sim::SimWindow bound = window(11, 501, 0, {100, 100, 800, 600});
const Rect menu{850, 300, 200, 150};  // partly outside the bound window

windows::WindowRow row(const sim::SimWindow& w) {
  windows::WindowRow r;
  r.id = w.number;
  r.pid = w.pid;
  r.bounds = w.bounds;
  r.visible = true;
  r.title = "Shopping";
  r.layer = w.layer;
  return r;
}

struct Resolved {
  std::optional<windows::WindowRow> row;
  std::string code;
  std::optional<uint32_t> occluder;
  int popupAsks = 0;
};

class PointerTargetTest : public testing::Test {
 protected:
  Resolved resolve(Point point, const std::vector<sim::SimWindow>& windows, std::vector<Rect> popups = {menu},
                   std::optional<WindowList> list = std::nullopt) {
    WindowList rows;
    if (list) {
      rows = *list;
    } else {
      for (const sim::SimWindow& w : windows) rows.push_back(w.row());
    }
    Resolved resolved;
    try {
      resolved.row = pointerTarget(
          point, row(bound), rows,
          [&] {
            ++resolved.popupAsks;
            return popups;
          },
          {desktop, desktop, agent});
    } catch (const link::Failure& failure) {
      resolved.code = failure.code;
      if (failure.occluder) resolved.occluder = failure.occluder->window;
    }
    return resolved;
  }
  sim::SimDesktop desktop;
};

TEST_F(PointerTargetTest, TheBoundWindowWithNothingInFront) {
  const Resolved resolved = resolve({300, 300}, {bound, window(21, 502, 0, {0, 0, 1440, 900})});
  EXPECT_EQ(resolved.row, row(bound));
  EXPECT_EQ(resolved.popupAsks, 0);
  EXPECT_EQ(resolve({950, 300}, {bound}).code, "window_coordinate_out_of_bounds");
}

TEST_F(PointerTargetTest, APopupOfTheSameApplicationBecomesTheTarget) {
  const Resolved resolved = resolve({950, 350}, {window(41, 501, 101, menu), bound});
  ASSERT_TRUE(resolved.row);
  EXPECT_EQ(resolved.row->id, 41u);
  EXPECT_EQ(resolved.row->pid, 501);
  EXPECT_EQ(resolved.row->bounds, menu);
  EXPECT_EQ(resolved.row->layer, 101);
  EXPECT_TRUE(resolved.row->visible);
  EXPECT_EQ(resolved.row->title, std::nullopt);
  EXPECT_EQ(resolved.popupAsks, 1);
}

TEST_F(PointerTargetTest, CoveringWindowsThatAreNotPopups) {
  struct Case {
    const char* name;
    std::vector<sim::SimWindow> windows;
    std::vector<Rect> popups;
    Point point;
    std::string code;
    std::optional<uint32_t> occluder;
  };
  const Case cases[] = {
      {"another application's window", {window(21, 502, 0, {250, 250, 100, 100}), bound}, {menu}, {300, 300},
       "window_occluded", 21},
      {"another application's window outside the bound one", {window(21, 502, 0, {950, 0, 100, 100}), bound}, {},
       {1000, 50}, "window_occluded", 21},
      {"an unrecognised window of the same application", {window(41, 501, 101, menu), bound}, {}, {950, 350},
       "window_occluded", 41},
      {"two same-application rows of the popup's frame",
       {window(41, 501, 101, menu), window(42, 501, 101, menu), bound}, {menu}, {950, 350}, "window_occluded", 41},
      {"a same-application window above the screen saver", {window(41, 501, 1000, menu), bound}, {menu},
       {950, 350}, "window_occluded", 41},
      {"another application's palette on another layer", {window(21, 502, 3, {250, 250, 100, 100}), bound}, {},
       {300, 300}, "", std::nullopt},
      {"the agent's own panel", {window(51, agent, 0, {250, 250, 100, 100}), bound}, {}, {300, 300}, "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resolved resolved = resolve(c.point, c.windows, c.popups);
    EXPECT_EQ(resolved.code, c.code);
    EXPECT_EQ(resolved.occluder, c.occluder);
  }
}

TEST_F(PointerTargetTest, TransparencyAndUnreadableAlpha) {
  sim::SimWindow cover = window(21, 502, 0, {250, 250, 100, 100});
  WindowList rows{cover.row(), bound.row()};
  rows[0].insert_or_assign(std::string(platform::kCGWindowAlpha), platform::RowValue(0.0));
  EXPECT_EQ(resolve({300, 300}, {}, {}, rows).code, "") << "a fully transparent window is ignored";
  rows[0].erase(std::string(platform::kCGWindowAlpha));
  EXPECT_EQ(resolve({300, 300}, {}, {}, rows).code, "window_occluded") << "a missing alpha is not transparency";
}

TEST_F(PointerTargetTest, TheBoundWindowMustBeListedAsBound) {
  sim::SimWindow moved = bound;
  moved.bounds.y += 1;
  sim::SimWindow otherOwner = bound;
  otherOwner.pid = 502;
  EXPECT_EQ(resolve({300, 300}, {bound, bound}).code, "window_unavailable");
  EXPECT_EQ(resolve({300, 300}, {moved}).code, "window_unavailable");
  EXPECT_EQ(resolve({300, 300}, {otherOwner}).code, "window_unavailable");
  EXPECT_EQ(resolve({300, 300}, {}).code, "window_unavailable");
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(resolve({bad, 300}, {}).code, "window_coordinate_out_of_bounds") << "before any row is read";
  }
}

}  // namespace
}  // namespace velm::input
