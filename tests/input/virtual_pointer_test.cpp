#include "computer-use/input/virtual_pointer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "computer-use/input/pointer_animation.hpp"
#include "computer-use/input/pointer_motion.hpp"
#include "computer-use/input/pointer_view.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/sim_drawn_windows.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowOrdering;
using Feedback = WindowInput::PointerFeedback;
using Button = WindowInput::Button;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr uint32_t notes = 11;
constexpr int32_t notesPid = 501;
const Rect notesBounds{100, 100, 800, 600};
constexpr uint32_t mail = 21;
constexpr int32_t mailPid = 502;
const Rect mailBounds{300, 200, 800, 500};

class FakeMotion final : public platform::MotionPreference {
 public:
  bool shouldReduceMotion() const override { return reduce.load(); }
  std::atomic<bool> reduce{false};
};

platform::Duration durationOf(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

class VirtualPointerTest : public ::testing::Test {
 protected:
  VirtualPointerTest() { makePointer(); }
  ~VirtualPointerTest() override {
    pointer.reset();
    drain();
  }

  void makePointer() {
    pointer = std::make_unique<VirtualPointer>(
        VirtualPointer::Services{*main, clock, clock, desktop, &windows, motion});
  }
  void drain() { main->sync([] {}); }
  double now() const { return platform::seconds(clock.now()); }
  // Moves time on frame by frame, as the timer would fire.
  void advance(double seconds) {
    clock.advance(durationOf(seconds));
    drain();
  }
  double approach(Point p, const std::string& binding = "b1", double until = inf) {
    const double arrival = pointer->approach(p, binding, notes, notesPid, notesBounds, until);
    drain();
    return arrival;
  }
  void show(const Feedback& feedback, const std::string& binding = "b1", uint32_t window = notes,
            int32_t pid = notesPid, const Rect& bounds = notesBounds) {
    pointer->show(feedback, binding, window, pid, bounds);
    drain();
  }
  // The open cursor windows (80 x 80) and cue windows (72 x 72).
  std::vector<std::shared_ptr<sim::SimWindowState>> cursors() const { return open(PointerView::cursorSize); }
  std::vector<std::shared_ptr<sim::SimWindowState>> cues() const { return open(PointerView::effectSize); }
  std::vector<std::shared_ptr<sim::SimWindowState>> open(platform::Size size) const {
    std::vector<std::shared_ptr<sim::SimWindowState>> found;
    for (const auto& state : windows.open()) {
      if (state->size == size) found.push_back(state);
    }
    return found;
  }
  Point tip(const sim::SimWindowState& state) const {
    return state.screenPoint(PointerView::hotspot, windows.mainDisplayHeight());
  }

  platform::ManualClock clock;
  std::shared_ptr<platform::Queue> main = platform::Queue::serial("test.pointer.main");
  sim::SimDesktop desktop;
  sim::SimDrawnWindows windows{900};
  FakeMotion motion;
  std::unique_ptr<VirtualPointer> pointer;
};

TEST_F(VirtualPointerTest, FirstApproachShowsThePointerAtOnceAtThePoint) {
  const double start = now();
  EXPECT_EQ(approach({400, 300}), start);
  ASSERT_EQ(cursors().size(), 1u);
  const sim::SimWindowState& cursor = *cursors()[0];
  EXPECT_EQ(tip(cursor), (Point{400, 300}));
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.orders.front(), (sim::SimWindowState::Order{WindowOrdering::above, notes}));
  EXPECT_EQ(cursor.alpha, 1);
}

TEST_F(VirtualPointerTest, ArrivalsFollowTheLinearPlan) {
  const double t0 = now();
  approach({200, 200});
  // A far glide: the ordinary duration, capped by `until`, never before now.
  const double far = approach({800, 600});
  EXPECT_DOUBLE_EQ(far, t0 + PointerMotion::glideDuration(std::hypot(600, 400)));
  EXPECT_LE(far - t0, 0.4);
  // Half-way through, the next glide starts from the linear estimate (500, 400).
  advance((far - t0) / 2);
  const double t1 = now();
  const double next = approach({500, 100});
  EXPECT_NEAR(next, t1 + PointerMotion::glideDuration(300), 1e-9);
  EXPECT_EQ(approach({900, 650}, "b1", t1 - 1), now()) << "until before now";
  EXPECT_EQ(approach({900, 650.4}), now()) << "within half a point of the plan";
  motion.reduce = true;
  EXPECT_EQ(approach({150, 150}), now());
  motion.reduce = false;
  // After a drag ends, the next glide starts at its end.
  show({Feedback::DragEnd{{600, 600}}});
  EXPECT_NEAR(approach({600, 300}), now() + PointerMotion::glideDuration(300), 1e-9);
}

TEST_F(VirtualPointerTest, GlideMovesTheWindowAlongThePathToThePoint) {
  approach({200, 200});
  const double arrival = approach({800, 600});
  ASSERT_EQ(cursors().size(), 1u);
  const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
  std::vector<Point> seen;
  while (now() < arrival + 0.05) {
    advance(1.0 / 60);
    seen.push_back(tip(*cursor));
  }
  EXPECT_EQ(seen.back(), (Point{800, 600}));
  EXPECT_GE(cursor->originChanges, 10);
  for (const Point& p : seen) {
    EXPECT_GE(p.x, notesBounds.minX());
    EXPECT_LE(p.x, notesBounds.maxX());
    EXPECT_GE(p.y, notesBounds.minY());
    EXPECT_LE(p.y, notesBounds.maxY());
  }
  // The pointer arrives one frame before the planned arrival.
  EXPECT_EQ(cursor->redrawRequests, 0) << "moving never redraws";
}

TEST_F(VirtualPointerTest, ClickShowsItsCueThenThePointerIdlesOutLeavingAnAnchor) {
  const double start = approach({400, 300});
  show({Feedback::Click{{400, 300}, Button::left, 1}});
  ASSERT_EQ(cues().size(), 1u);
  const std::shared_ptr<sim::SimWindowState> cue = cues()[0];
  const uint32_t cursorNumber = cursors()[0]->number;
  EXPECT_EQ(cue->orders.front(), (sim::SimWindowState::Order{WindowOrdering::below, cursorNumber}));
  EXPECT_EQ(tip(*cue), (Point{400, 300}));
  const std::vector<sim::CanvasOperation> rings = cue->drawn().of(sim::CanvasOperation::Kind::stroke);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_DOUBLE_EQ(rings[0].stroke.color.alpha, 0.85);

  while (now() < start + 0.34) advance(1.0 / 60);
  EXPECT_TRUE(cue->closed) << "the cue panel goes with its cue";
  const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
  // Idle from about 0.33 s: full opacity, then fading from 2.6 s of idleness, gone at 2.8 s.
  while (now() < start + 0.34 + 2.5) advance(0.1);
  EXPECT_EQ(cursor->alpha, 1);
  while (now() < start + 0.34 + 2.7) advance(1.0 / 60);
  EXPECT_GT(cursor->alpha, 0);
  EXPECT_LT(cursor->alpha, 1);
  while (now() < start + 0.34 + 2.95) advance(1.0 / 60);
  EXPECT_TRUE(cursor->closed);
  EXPECT_TRUE(windows.open().empty());
  EXPECT_EQ(clock.pendingTimers(), 0u) << "no timer without pointers";

  // Shown again over the same window, the pointer comes back where it faded.
  show({Feedback::Move{{700, 500}}});
  ASSERT_EQ(cursors().size(), 1u);
  EXPECT_EQ(tip(*cursors()[0]), (Point{400, 300}));
  advance(0.5);
  EXPECT_EQ(tip(*cursors()[0]), (Point{700, 500}));
}

TEST_F(VirtualPointerTest, AnchorOutsideTheNewBoundsOrForAnotherWindowIsDropped) {
  approach({400, 300});
  while (windows.open().size() > 0) advance(0.1);
  // Same window, smaller bounds that leave the anchor outside: shown at the new point.
  show({Feedback::Move{{150, 150}}}, "b1", notes, notesPid, Rect{100, 100, 200, 100});
  EXPECT_EQ(tip(*cursors()[0]), (Point{150, 150}));
}

TEST_F(VirtualPointerTest, WindowsOffScreenShowNothingAndLoseTheirPointer) {
  show({Feedback::Move{{400, 300}}}, "b1", 77, notesPid);
  EXPECT_TRUE(windows.windows.empty());

  approach({400, 300});
  ASSERT_EQ(cursors().size(), 1u);
  const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
  desktop.setWindows(std::vector<sim::SimWindow>{{mail, mailPid, "Mail", 0, mailBounds}});
  const double closedAt = now();
  while (!cursor->closed && now() < closedAt + 1) advance(0.01);
  EXPECT_TRUE(cursor->closed);
  EXPECT_LE(now() - closedAt, 0.23);
}

TEST_F(VirtualPointerTest, SwitchingWindowsReplacesTheOverlay) {
  approach({400, 300});
  const std::shared_ptr<sim::SimWindowState> first = cursors()[0];
  show({Feedback::Move{{500, 400}}}, "b1", mail, mailPid, mailBounds);
  EXPECT_TRUE(first->closed);
  ASSERT_EQ(cursors().size(), 1u);
  EXPECT_EQ(cursors()[0]->orders.front(), (sim::SimWindowState::Order{WindowOrdering::above, mail}));
  EXPECT_EQ(tip(*cursors()[0]), (Point{500, 400}));
}

TEST_F(VirtualPointerTest, HideAndHideAllForgetPointersAndGlides) {
  approach({400, 300});
  approach({300, 300}, "b2");
  EXPECT_EQ(cursors().size(), 2u);
  pointer->hide("b1");
  drain();
  EXPECT_EQ(cursors().size(), 1u);
  EXPECT_EQ(approach({800, 600}), now()) << "a hidden binding's next glide starts afresh";

  pointer->hideAll();
  drain();
  EXPECT_TRUE(windows.open().empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(approach({800, 600}, "b2"), now());
}

TEST_F(VirtualPointerTest, ReleaseDuringAGlideTearsEverythingDown) {
  approach({200, 200});
  approach({800, 600});
  advance(0.05);
  ASSERT_EQ(windows.open().size(), 1u);
  pointer.reset();
  drain();
  EXPECT_TRUE(windows.open().empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  advance(0.5);
}

TEST_F(VirtualPointerTest, DragShowsAHeldRingOnTheCursor) {
  approach({200, 200});
  show({Feedback::DragStart{{200, 200}, Button::right}});
  show({Feedback::DragMove{{260, 200}}});
  advance(1.0 / 60);
  const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
  const std::vector<sim::CanvasOperation> strokes = cursor->drawn().of(sim::CanvasOperation::Kind::stroke);
  ASSERT_EQ(strokes.size(), 2u) << "the ring, then the arrow's outline";
  EXPECT_DOUBLE_EQ(strokes[0].stroke.color.alpha, 0.85);
  EXPECT_DOUBLE_EQ(strokes[0].path.elements[0].points[0].x, 3 + 7);
  show({Feedback::DragEnd{{300, 200}}});
  advance(0.5);
  EXPECT_EQ(tip(*cursor), (Point{300, 200}));
  EXPECT_EQ(cursor->drawn().of(sim::CanvasOperation::Kind::stroke).size(), 1u) << "released";
}

TEST_F(VirtualPointerTest, ReduceMotionKeepsTheArrowOpaqueAndTheCuesStill) {
  motion.reduce = true;
  approach({400, 300});
  show({Feedback::Scroll{{400, 300}, 0, 120}});
  ASSERT_EQ(cues().size(), 1u);
  const std::shared_ptr<sim::SimWindowState> cue = cues()[0];
  advance(0.2);
  const std::vector<sim::CanvasOperation> chevron = cue->drawn().of(sim::CanvasOperation::Kind::stroke);
  ASSERT_EQ(chevron.size(), 1u);
  EXPECT_EQ(chevron[0].path.elements[1].points[0].x, 26) << "does not travel";
  const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
  while (!cursor->closed) {
    advance(0.1);
    if (!cursor->closed) {
      EXPECT_EQ(cursor->alpha, 1);
    }
  }
}

// The arrow at every frame is where the pointer's animation puts it at that time, and the
// click cue's ring grows and fades by the time since it started, on the main display and on
// displays left of and above it (negative origins), with and without reduce motion.
TEST_F(VirtualPointerTest, PathAndCueFollowTheAnimationFrameByFrame) {
  struct Case {
    const char* name;
    Rect bounds;
    Point from;
    Point to;
    bool reduceMotion;
  };
  const std::vector<Case> cases{
      {"main display", notesBounds, {150, 130}, {820, 640}, false},
      {"display to the left", Rect{-1500, 100, 1200, 700}, {-1450, 150}, {-400, 700}, false},
      {"display above", Rect{200, -1000, 900, 800}, {950, -950}, {250, -260}, false},
      {"display above and left, motion reduced", Rect{-900, -700, 800, 600}, {-850, -650}, {-200, -150}, true},
  };
  uint32_t number = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string binding = std::string("table-") + c.name;
    ++number;
    desktop.setWindows(std::vector<sim::SimWindow>{{number, notesPid, "Notes", 0, c.bounds}});
    motion.reduce = c.reduceMotion;
    const double t0 = now();
    pointer->approach(c.from, binding, number, notesPid, c.bounds, inf);
    const double arrival = pointer->approach(c.to, binding, number, notesPid, c.bounds, inf);
    pointer->show({Feedback::Click{c.to, Button::left, 2}}, binding, number, notesPid, c.bounds);
    drain();
    EXPECT_EQ(arrival == t0, c.reduceMotion);

    PointerAnimation expected(c.from, t0, c.bounds, VirtualPointer::seedFor(binding));
    expected.receive({Feedback::Approach{c.from, t0 - 1.0 / 60}}, t0, c.reduceMotion);
    expected.receive({Feedback::Approach{c.to, arrival - 1.0 / 60}}, t0, c.reduceMotion);
    expected.receive({Feedback::Click{c.to, Button::left, 2}}, t0, c.reduceMotion);
    ASSERT_EQ(cursors().size(), 1u);
    const std::shared_ptr<sim::SimWindowState> cursor = cursors()[0];
    int ringFrames = 0;
    while (now() < arrival + 0.45) {
      advance(1.0 / 60);
      const double t = now();
      expected.advance(t, c.reduceMotion);
      const Point planned = expected.position(t);
      EXPECT_NEAR(tip(*cursor).x, planned.x, 1e-9) << t - t0;
      EXPECT_NEAR(tip(*cursor).y, planned.y, 1e-9) << t - t0;
      EXPECT_TRUE(c.bounds.contains(tip(*cursor))) << t - t0;
      // The visible cue's progress, or none.
      std::optional<double> progress;
      if (expected.click()) {
        if (const std::optional<PointerAnimation::Cue> cue = expected.click()->visibleCue(t)) progress = cue->progress;
      }
      const std::vector<std::shared_ptr<sim::SimWindowState>> shown = cues();
      ASSERT_EQ(shown.size(), progress ? 1u : 0u) << t - t0;
      if (!progress) continue;
      ++ringFrames;
      EXPECT_EQ(tip(*shown[0]), c.to);
      const std::vector<sim::CanvasOperation> rings = shown[0]->drawn().of(sim::CanvasOperation::Kind::stroke);
      ASSERT_EQ(rings.size(), 2u) << "one ring per click";
      const double grown = c.reduceMotion ? 0 : 12 * *progress;
      // A circle's path starts at its rightmost point: the centre (-3, 0) plus the radius.
      EXPECT_NEAR(rings[0].path.elements[0].points[0].x, -3 + 7 + grown, 1e-9);
      EXPECT_NEAR(rings[1].path.elements[0].points[0].x, -3 + 11 + grown, 1e-9);
      EXPECT_NEAR(rings[0].stroke.color.alpha, (1 - *progress) * 0.85, 1e-9);
    }
    EXPECT_EQ(tip(*cursor), c.to);
    EXPECT_GE(ringFrames, 15) << "the cue runs 0.32 s once the pointer is there";
    pointer->hide(binding);
    drain();
  }
}

TEST(VirtualPointerParts, SeedsAnchorsAndTargets) {
  EXPECT_EQ(VirtualPointer::seedFor(""), 14695981039346656037ULL);
  EXPECT_EQ(VirtualPointer::seedFor("a"), 0xAF63DC4C8601EC8CULL);

  VirtualPointer::IdleHistory history;
  const VirtualPointer::Target target{11, 501};
  history.record("b", target, {150, 150}, 99);
  EXPECT_EQ(history.takeStart("b", target, notesBounds, {1, 1}), (std::pair<Point, uint64_t>{{150, 150}, 99}));
  EXPECT_FALSE(history.has("b")) << "taken";
  history.record("b", target, {900, 150}, 99);  // on the maximum edge: outside
  EXPECT_EQ(history.takeStart("b", target, notesBounds, {1, 1}),
            (std::pair<Point, uint64_t>{{1, 1}, VirtualPointer::seedFor("b")}));

  platform::WindowList list{{{std::string(platform::kCGWindowNumber), 11}, {std::string(platform::kCGWindowOwnerPID), 501}},
                            {{std::string(platform::kCGWindowNumber), "12"}, {std::string(platform::kCGWindowOwnerPID), 502}}};
  EXPECT_TRUE(target.isVisible(list));
  EXPECT_FALSE((VirtualPointer::Target{11, 502}).isVisible(list));
  EXPECT_FALSE((VirtualPointer::Target{12, 502}).isVisible(list)) << "a number written as text";
}

}  // namespace
}  // namespace velm::input
