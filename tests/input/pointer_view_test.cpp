#include "computer-use/input/pointer_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/sim/recording_canvas.hpp"
#include "tests/sim/sim_drawn_windows.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::WindowOrdering;
using sim::CanvasOperation;
using Kind = CanvasOperation::Kind;
using Cue = PointerAnimation::Cue;
using Button = WindowInput::Button;

sim::RecordingCanvas drawn(const PointerView& view) {
  sim::RecordingCanvas canvas;
  view.draw(canvas, {0, 0, view.size().width, view.size().height});
  return canvas;
}

// Centre x and radius of each stroked circle (a circle starts at its rightmost point).
struct Ring {
  double right;
  double alpha;
};
std::vector<Ring> rings(const sim::RecordingCanvas& canvas) {
  std::vector<Ring> found;
  for (const CanvasOperation& op : canvas.of(Kind::stroke)) {
    if (op.path.elements.size() == 6) found.push_back({op.path.elements[0].points[0].x, op.stroke.color.alpha});
  }
  return found;
}

TEST(PointerViewCues, PressRingsGrowAndFadeUnlessMotionIsReduced) {
  struct Case {
    Button button;
    int count;
    double progress;
    bool reduceMotion;
    double centre;
    std::vector<double> radii;
    double alpha;
  };
  const std::vector<Case> cases{
      {Button::left, 3, 0, false, -3, {7, 11, 15}, 0.85},
      {Button::left, 3, 0.5, false, -3, {13, 17, 21}, 0.425},
      {Button::right, 1, 0.25, false, 3, {10}, 0.6375},
      {Button::middle, 2, 0.5, true, 0, {7, 11}, 0.425},
  };
  for (const Case& c : cases) {
    PointerView view(PointerView::effectSize, false);
    view.setReduceMotion(c.reduceMotion);
    view.setCue(Cue{Cue::Press{c.button, c.count}, c.progress});
    const std::vector<Ring> found = rings(drawn(view));
    ASSERT_EQ(found.size(), c.radii.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_DOUBLE_EQ(found[k].right - c.centre, c.radii[k]) << k;
      EXPECT_DOUBLE_EQ(found[k].alpha, c.alpha);
    }
  }
}

TEST(PointerViewCues, ScrollChevronPointsAlongTheScroll) {
  struct Case {
    Vector direction;
    double progress;
    bool reduceMotion;
    double angle;
    double tip;
  };
  for (const Case& c : {Case{{0, 1}, 0, false, std::numbers::pi / 2, 26}, Case{{0, 0}, 0.4, false, 0, 28},
                        Case{{-1, 0}, 0.4, true, std::numbers::pi, 26}}) {
    PointerView view(PointerView::effectSize, false);
    view.setReduceMotion(c.reduceMotion);
    view.setCue(Cue{Cue::Scroll{c.direction}, c.progress});
    const sim::RecordingCanvas canvas = drawn(view);
    ASSERT_EQ(canvas.of(Kind::rotate).size(), 1u);
    EXPECT_DOUBLE_EQ(canvas.of(Kind::rotate)[0].dx, c.angle);
    const std::vector<CanvasOperation> strokes = canvas.of(Kind::stroke);
    ASSERT_EQ(strokes.size(), 1u);
    const auto& e = strokes[0].path.elements;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_DOUBLE_EQ(e[1].points[0].x, c.tip);
    EXPECT_EQ(e[0].points[0], (Point{c.tip - 9, 0}));
    EXPECT_EQ(e[2].points[0], (Point{c.tip - 4, -4}));
    EXPECT_EQ(e[4].points[0], (Point{c.tip - 4, 4}));
    EXPECT_EQ(strokes[0].stroke.join, platform::LineJoin::round);
    EXPECT_EQ(strokes[0].stroke.width, 2);
  }
}

TEST(PointerViewArrow, ArrowIsDrawnOverTheCueWithShadowGradientAndOutline) {
  PointerView view(PointerView::cursorSize, true);
  view.setCue(Cue{Cue::Press{Button::left, 1}, 0});
  const sim::RecordingCanvas canvas = drawn(view);
  std::vector<Kind> kinds;
  for (const CanvasOperation& op : canvas.operations) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::clear, Kind::save, Kind::translate, Kind::stroke, Kind::fill,
                                      Kind::fillGradient, Kind::stroke, Kind::restore}));
  EXPECT_EQ(canvas.operations[0].rect, (platform::Rect{0, 0, 80, 80}));
  EXPECT_EQ(canvas.operations[2].dx, 34);
  EXPECT_EQ(canvas.operations[2].dy, 34);
  const CanvasOperation& fill = canvas.operations[4];
  EXPECT_EQ(fill.path, PointerView::arrow());
  EXPECT_EQ(fill.shadow, PointerView::arrowShadow());
  EXPECT_EQ(canvas.operations[5].angle, 75);
  EXPECT_EQ(canvas.operations[6].stroke.width, 1.4);
  // The tip sits on the hotspot: the outline starts 3.2125 px right of it, 0.0125 below.
  const Point start = PointerView::arrow().elements[0].points[0];
  EXPECT_DOUBLE_EQ(start.x, 4.8 - 1.5875);
  EXPECT_DOUBLE_EQ(start.y, 1.2 - 1.2125);

  // A cue panel draws no arrow.
  PointerView effect(PointerView::effectSize, false);
  EXPECT_TRUE(drawn(effect).of(Kind::fill).empty());
}

TEST(PointerViewArrow, RedrawsOnlyWhenTheCueOrReduceMotionChanges) {
  PointerView view(PointerView::cursorSize, true);
  int redraws = 0;
  view.setOnNeedsDisplay([&] { ++redraws; });
  const Cue held{Cue::Press{Button::left, 1}, 0};
  view.setCue(held);
  view.setCue(held);
  EXPECT_EQ(redraws, 1);
  view.setCue(Cue{Cue::Press{Button::left, 1}, 0.1});
  view.setCue(std::nullopt);
  view.setCue(std::nullopt);
  EXPECT_EQ(redraws, 3);
  view.setReduceMotion(false);
  view.setReduceMotion(true);
  view.setReduceMotion(true);
  EXPECT_EQ(redraws, 4);
}

TEST(PointerPanelPlacement, PutsTheHotspotOnThePointAndOrdersOnce) {
  struct Case {
    Point at;
    double height;
    Point origin;
  };
  for (const Case& c : {Case{{100, 50}, 1000, {66, 904}}, Case{{-100, -50}, 1080, {-134, 1084}},
                        Case{{2000.5, 1500}, 1080, {1966.5, -466}}}) {
    sim::SimDrawnWindows windows(c.height);
    std::unique_ptr<PointerPanel> panel = PointerPanel::make(windows, PointerView::cursorSize, true);
    ASSERT_TRUE(panel);
    const std::shared_ptr<sim::SimWindowState> state = windows.windows.back();
    panel->place(c.at, c.height, WindowOrdering::above, 11);
    EXPECT_EQ(state->origin, c.origin);
    EXPECT_EQ(state->screenPoint(PointerView::hotspot, c.height), c.at);
    EXPECT_EQ(panel->windowID(), state->number);
    panel->place(c.at, c.height, WindowOrdering::below, 12);
    EXPECT_EQ(state->originChanges, 1);
    EXPECT_EQ(state->orders, (std::vector<sim::SimWindowState::Order>{{WindowOrdering::above, 11}}));
  }
  sim::SimDrawnWindows none;
  none.canMake = false;
  EXPECT_EQ(PointerPanel::make(none, PointerView::cursorSize, true), nullptr);
}

}  // namespace
}  // namespace velm::input
