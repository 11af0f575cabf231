#include "computer-use/input/pointer_animation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using Feedback = WindowInput::PointerFeedback;
using Cue = PointerAnimation::Cue;
using Button = WindowInput::Button;

const Rect screen{0, 0, 1280, 800};

Feedback click(Point p, int count = 1, Button button = Button::left) {
  return {Feedback::Click{p, button, count}};
}
Feedback move(Point p) { return {Feedback::Move{p}}; }

// A pointer resting at (100, 100) since t = 0.
PointerAnimation resting() { return PointerAnimation({100, 100}, 0, screen, 7); }

TEST(PointerAnimationCues, PressCueWaitsForTheGlideToArrive) {
  PointerAnimation atRest = resting();
  atRest.receive(click({100, 100}), 1, false);
  ASSERT_TRUE(atRest.click());
  EXPECT_EQ(atRest.click()->visibleCue(1), (Cue{Cue::Press{Button::left, 1}, 0}));

  PointerAnimation gliding = resting();
  gliding.receive(move({500, 300}), 1, false);
  const double arrival = gliding.motion().endsAt();
  ASSERT_GT(arrival, 1.1);
  gliding.receive(click({500, 300}, 1, Button::right), 1.05, false);
  EXPECT_EQ(gliding.motion().endsAt(), arrival) << "the glide to the same point goes on";
  EXPECT_EQ(gliding.click()->startedAt, arrival);
  EXPECT_EQ(gliding.click()->visibleCue(1.05), std::nullopt);
  EXPECT_EQ(gliding.click()->visibleCue(arrival), (Cue{Cue::Press{Button::right, 1}, 0}));
  EXPECT_NEAR(gliding.click()->visibleCue(arrival + 0.16)->progress, 0.5, 1e-12);
  EXPECT_EQ(gliding.click()->visibleCue(arrival + 0.32), std::nullopt);
}

TEST(PointerAnimationCues, DoubleClickRestartsAtRestAndJoinsDuringTheGlide) {
  PointerAnimation atRest = resting();
  atRest.receive(click({100, 100}), 1, false);
  atRest.receive(click({100, 100}, 2), 1.1, false);
  EXPECT_EQ(atRest.click()->startedAt, 1.1);
  EXPECT_EQ(atRest.click()->kind, (Cue::Kind{Cue::Press{Button::left, 2}}));

  PointerAnimation gliding = resting();
  gliding.receive(move({500, 300}), 1, false);
  gliding.receive(click({500, 300}), 1.05, false);
  gliding.receive(click({500, 300}, 2), 1.1, false);
  EXPECT_EQ(gliding.click()->startedAt, gliding.motion().endsAt());
  EXPECT_EQ(gliding.click()->kind, (Cue::Kind{Cue::Press{Button::left, 2}}));

  // A finished cue: the next one starts when the pointer arrives.
  PointerAnimation later = resting();
  later.receive(click({100, 100}), 1, false);
  later.receive(click({300, 100}), 2, false);
  EXPECT_EQ(later.click()->startedAt, later.motion().endsAt());
  EXPECT_GT(later.click()->startedAt, 2);
}

TEST(PointerAnimationCues, ScrollCuePointsAlongItsAmounts) {
  PointerAnimation a = resting();
  a.receive({Feedback::Scroll{{100, 100}, 0, 0}}, 1, false);
  EXPECT_EQ(a.scroll()->kind, (Cue::Kind{Cue::Scroll{{0, 0}}}));
  a.receive({Feedback::Scroll{{100, 100}, 3, -4}}, 1.1, false);
  EXPECT_EQ(a.scroll()->kind, (Cue::Kind{Cue::Scroll{{0.6, -0.8}}}));
  EXPECT_EQ(a.scroll()->startedAt, 1.1);
  a.advance(1.49, false);
  EXPECT_TRUE(a.scroll());
  a.advance(1.5, false);
  EXPECT_FALSE(a.scroll());
}

TEST(PointerAnimationDrag, FollowsTheDragOnceThePointerReachesItsStart) {
  PointerAnimation a = resting();
  a.advance(1, false);
  ASSERT_EQ(a.idleSince(), 1);
  // Drag points without a drag change nothing but idleness.
  a.receive({Feedback::DragMove{{300, 300}}}, 1.5, false);
  a.receive({Feedback::DragEnd{{300, 300}}}, 1.5, false);
  EXPECT_EQ(a.idleSince(), std::nullopt);
  EXPECT_EQ(a.motion(), resting().motion());

  a.receive({Feedback::DragStart{{400, 100}, Button::middle}}, 2, false);
  const double atStart = a.motion().endsAt();
  a.receive({Feedback::DragMove{{450, 100}}}, 2.05, false);
  a.receive({Feedback::DragMove{{500, 100}}}, 2.1, false);
  EXPECT_EQ(a.motion().to(), (Point{400, 100})) << "still gliding to the start";
  a.advance(2.1, false);
  EXPECT_EQ(a.pressed(), std::nullopt);

  a.advance(atStart, false);
  EXPECT_EQ(a.pressed(), Button::middle);
  EXPECT_EQ(a.motion().to(), (Point{500, 100}));
  EXPECT_TRUE(a.motion().followingDrag());
  EXPECT_EQ(a.motion().startedAt(), atStart);

  a.receive({Feedback::DragEnd{{520, 100}}}, atStart + 0.01, false);
  EXPECT_EQ(a.motion().to(), (Point{520, 100}));
  EXPECT_TRUE(a.motion().followingDrag());
  const double removal = std::max(a.motion().endsAt() + 1.0 / 60, atStart + 0.12);
  a.advance(removal - 0.001, false);
  EXPECT_EQ(a.pressed(), Button::middle);
  EXPECT_TRUE(a.isAnimating(removal - 0.001));
  a.advance(removal, false);
  EXPECT_EQ(a.pressed(), std::nullopt);
  EXPECT_EQ(a.idleSince(), removal);

  // A cancel drops the drag at once and glides to its point.
  a.receive({Feedback::DragStart{{520, 100}, Button::left}}, 5, false);
  a.advance(5, false);
  EXPECT_EQ(a.pressed(), Button::left);
  a.receive({Feedback::DragCancel{{530, 110}}}, 5.01, false);
  EXPECT_EQ(a.pressed(), std::nullopt);
  EXPECT_FALSE(a.motion().followingDrag());
}

TEST(PointerAnimationGlides, EarlierDeadlineAndReduceMotionReplaceTheGlide) {
  PointerAnimation a = resting();
  a.receive(move({500, 300}), 1, false);
  const uint64_t seed = a.motion().seed();
  EXPECT_EQ(seed, 8u);
  ASSERT_GT(a.motion().endsAt(), 1.1);
  a.receive({Feedback::Approach{{500, 300}, 1.1}}, 1.05, false);
  EXPECT_EQ(a.motion().endsAt(), 1.1);
  EXPECT_EQ(a.motion().seed(), seed + 1);

  PointerAnimation b = resting();
  b.receive(move({500, 300}), 1, false);
  b.advance(1.05, true);
  EXPECT_EQ(b.motion().duration(), 0);
  EXPECT_EQ(b.position(1.05), (Point{500, 300}));
  EXPECT_EQ(b.motion().seed(), 9u);
}

TEST(PointerAnimationIdle, FadesAndDismissesAfterItsIdleSeconds) {
  PointerAnimation a = resting();
  a.receive(click({100, 100}), 1, false);
  a.advance(1.2, false);
  EXPECT_EQ(a.idleSince(), std::nullopt) << "the cue still runs";
  a.advance(1.32, false);
  ASSERT_EQ(a.idleSince(), 1.32);
  const double idle = 1.32;
  struct Case {
    double after;
    bool reduceMotion;
    double opacity;
    bool highFrequency;
    bool dismiss;
  };
  for (const Case& c : {Case{2.5, false, 1, false, false}, Case{2.6, false, 1, true, false},
                        Case{2.7, false, 0.5, true, false}, Case{2.8, false, 0, true, true},
                        Case{2.7, true, 1, false, false}, Case{2.8, true, 1, false, true}}) {
    const double t = idle + c.after;
    SCOPED_TRACE(::testing::Message() << c.after << (c.reduceMotion ? " reduced" : ""));
    EXPECT_NEAR(a.idleOpacity(t, c.reduceMotion), c.opacity, 1e-9);
    EXPECT_EQ(a.needsHighFrequency(t, c.reduceMotion), c.highFrequency);
    EXPECT_EQ(a.shouldDismiss(t), c.dismiss);
  }
  a.receive(move({100, 100}), idle + 2.7, false);
  EXPECT_EQ(a.idleSince(), std::nullopt) << "any feedback ends idleness";
  EXPECT_EQ(a.idleOpacity(idle + 2.7, false), 1);

  EXPECT_EQ(PointerAnimation({0, 0}, 0, screen, UINT64_MAX).nextSeed(), 0u);
}

}  // namespace
}  // namespace velm::input
