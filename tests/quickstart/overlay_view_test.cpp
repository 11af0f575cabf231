#include "quick-start/overlay_view.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velm::quickstart {
namespace {

using platform::Rect;

// A 1440 by 900 screen; captions measure 7 points a character and 15 high.
struct ViewFixture {
  double now = 100;
  bool reduce = false;
  OverlayView view{{0, 0, 1440, 900},
                   {[](const std::string& text) { return platform::Size{7.0 * text.size(), 14.2}; },
                    [this] { return now; }, [this] { return reduce; }}};
};

TEST(OverlayView, CornerRadiusFollowsTheSmallerSide) {
  const std::pair<Rect, double> cases[] = {
      {{0, 0, 100, 100}, 4}, {{0, 0, 100, 6}, 2.99}, {{0, 0, 100, 0.8}, 0.5}, {{0, 0, 7, 100}, 3.49}};
  for (const auto& [rect, radius] : cases) {
    EXPECT_DOUBLE_EQ(OverlayView::cornerRadius(rect), radius) << rect.height;
  }
}

TEST(OverlayView, CaptionGoesBelowThenAboveThenInsideAndStaysOnScreen) {
  struct Case {
    const char* name;
    Rect rect;
    std::string text;
    Rect caption;
  };
  // Caption of "Hi": 14 + 16 = 30 wide, 15 + 6 = 21 high.
  const Case cases[] = {
      {"below", {100, 400, 200, 100}, "Hi", {100, 373, 30, 21}},
      {"above near the bottom", {100, 20, 200, 100}, "Hi", {100, 126, 30, 21}},
      {"inside when it reaches the top too", {100, 20, 200, 860}, "Hi", {100, 26, 30, 21}},
      {"clamped 8 from the left", {-50, 400, 200, 100}, "Hi", {8, 373, 30, 21}},
      {"clamped 8 from the right", {1430, 400, 200, 100}, "Hi", {1402, 373, 30, 21}},
      {"width capped at the screen less 16", {100, 400, 200, 100}, std::string(300, 'w'), {8, 373, 1424, 21}},
  };
  for (const Case& c : cases) {
    ViewFixture f;
    f.view.show(c.rect, velmOrange, c.text, false);
    EXPECT_EQ(f.view.captionFrame(), c.caption) << c.name;
    EXPECT_FALSE(f.view.captionHidden()) << c.name;
  }
  ViewFixture f;
  f.view.show(Rect{100, 400, 200, 100}, velmOrange, "", false);
  EXPECT_TRUE(f.view.captionHidden());
  EXPECT_FALSE(f.view.frame(f.now).caption);
}

TEST(OverlayView, GlidesOnlyFromAShownCandidateAndRetargetsFromWhereItIs) {
  ViewFixture f;
  const Rect a{100, 100, 100, 100};
  const Rect b{300, 100, 100, 100};
  const Rect c{300, 500, 100, 100};
  // The first candidate is drawn in place.
  f.view.show(a, velmOrange, "", true);
  EXPECT_FALSE(f.view.animating(f.now));
  EXPECT_EQ(f.view.frame(f.now).box->rect, a);
  EXPECT_EQ(f.view.frame(f.now).hole->rect, a);

  // The next one glides in 0.15 s along the curve.
  f.view.show(b, velmOrange, "", true);
  EXPECT_TRUE(f.view.animating(f.now + 0.1));
  EXPECT_FALSE(f.view.animating(f.now + 0.15));
  const double half = OverlayView::curve(0.5);
  EXPECT_NEAR(f.view.frame(f.now + 0.075).box->rect.x, 100 + 200 * half, 1e-9);
  EXPECT_EQ(f.view.frame(f.now + 0.15).box->rect, b);

  // Retargeted mid-glide: the new glide starts where the outline was at that moment.
  f.now += 0.05;
  const Rect there = f.view.frame(f.now).box->rect;
  f.view.show(c, velmOrange, "", true);
  EXPECT_EQ(f.view.frame(f.now).box->rect, there);
  EXPECT_EQ(f.view.frame(f.now + 0.15).box->rect, c);

  // Cleared, then shown again: in place.
  f.now += 1;
  f.view.show(std::nullopt, velmOrange, "", true);
  EXPECT_FALSE(f.view.frame(f.now).box);
  EXPECT_FALSE(f.view.frame(f.now).hole);
  f.view.show(a, velmOrange, "", true);
  EXPECT_FALSE(f.view.animating(f.now));

  // Reduce motion: never.
  ViewFixture g;
  g.reduce = true;
  g.view.show(a, velmOrange, "", true);
  g.view.show(b, velmOrange, "", true);
  EXPECT_FALSE(g.view.animating(g.now));
  EXPECT_EQ(g.view.frame(g.now).box->rect, b);
}

TEST(OverlayView, ACandidateOnAnotherScreenShowsThePlainDimming) {
  ViewFixture f;
  f.view.show(Rect{100, 100, 100, 100}, velmOrange, "Hi", false);
  f.view.show(Rect{2000, 100, 100, 100}, velmOrange, "Hi", true);
  const platform::OverlayFrame frame = f.view.frame(f.now);
  EXPECT_FALSE(frame.box);
  EXPECT_FALSE(frame.hole);
  EXPECT_FALSE(frame.caption);
  EXPECT_FALSE(f.view.shown());
}

TEST(OverlayView, PickedFadesTheDimmingAndSweepsOnceOnThePickScreen) {
  ViewFixture f;
  const Rect a{100, 100, 100, 100};
  f.view.show(a, velmOrange, "", false);
  f.view.placeBadge(platform::Point{150, 150});
  EXPECT_EQ(f.view.frame(f.now).badge, (platform::Point{162, 134}));
  f.view.picked(a);
  EXPECT_FALSE(f.view.frame(f.now).badge);
  EXPECT_NEAR(f.view.frame(f.now + 0.075).dimOpacity, 0.5, 1e-9);
  EXPECT_EQ(f.view.frame(f.now + 0.15).dimOpacity, 0);
  // The sweep runs 0.6 s with an ease-in-ease-out group timing.
  const double atHalf = CubicTiming::easeInEaseOut()(0.5);  // 0.5
  const platform::OverlayFrame mid = f.view.frame(f.now + 0.3);
  ASSERT_TRUE(mid.sweep);
  EXPECT_NEAR(mid.sweepEnd, atHalf / 0.7, 1e-9);
  EXPECT_NEAR(mid.sweepStart, 0 + (atHalf - 0.3) / 0.7, 1e-9);
  EXPECT_TRUE(f.view.animating(f.now + 0.59));
  EXPECT_FALSE(f.view.frame(f.now + 0.6).sweep);
  EXPECT_FALSE(f.view.animating(f.now + 0.6));

  // Another screen loses its dimming at once.
  ViewFixture g;
  g.view.show(Rect{100, 100, 100, 100}, velmOrange, "", false);
  g.view.picked(Rect{3000, 100, 10, 10});
  EXPECT_EQ(g.view.frame(g.now).dimOpacity, 0);
  EXPECT_FALSE(g.view.frame(g.now).box);
  EXPECT_FALSE(g.view.animating(g.now));
}

TEST(CubicTiming, SolvesTheCurveForItsParameter) {
  const CubicTiming linear = CubicTiming::linear();
  for (double x : {0.0, 0.25, 0.5, 1.0}) EXPECT_NEAR(linear(x), x, 1e-9);
  const CubicTiming ease = CubicTiming::easeInEaseOut();
  EXPECT_NEAR(ease(0.5), 0.5, 1e-9);
  EXPECT_LT(ease(0.1), 0.1);
  // The glide curve rises fast and never overshoots.
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double y = OverlayView::curve(i / 100.0);
    EXPECT_GE(y, last);
    EXPECT_LE(y, 1.0 + 1e-12);
    last = y;
  }
  EXPECT_GT(OverlayView::curve(0.2), 0.5);
}

}  // namespace
}  // namespace velm::quickstart
