#include "computer-use/input/glide_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "computer-use/input/glide_timing_table.hpp"

namespace velm::input::glide {
namespace {

const Rect screen{0, 0, 1280, 800};

Plan plan(Point from, Point to, const Rect& bounds, uint64_t seed, Vector velocity = {},
          double duration = 0.3) {
  const Point delta{to.x - from.x, to.y - from.y};
  return planCurves(from, delta, std::hypot(delta.x, delta.y), bounds,
                    std::hypot(bounds.width, bounds.height), seed, velocity, duration);
}

Rect local(const Rect& bounds, Point from) {
  return {bounds.x - from.x, bounds.y - from.y, bounds.width, bounds.height};
}

// Farthest distance of a path from the line through the origin along `delta`.
double farthestFromChord(const Path& path, Point delta) {
  const double d = std::hypot(delta.x, delta.y);
  double peak = 0;
  for (const Curve& curve : path) {
    std::vector<Point> frame;
    for (const Point& p : curve.controls) frame.push_back({(p.x * delta.x + p.y * delta.y) / d,
                                                           (-p.x * delta.y + p.y * delta.x) / d});
    for (const Point& p : extrema(frame)) peak = std::max(peak, std::fabs(p.y));
  }
  return peak;
}

void expectConnected(const Path& path, Point delta) {
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front().lower, 0);
  EXPECT_EQ(path.front().controls.front(), (Point{0, 0}));
  EXPECT_EQ(path.back().upper, 1);
  EXPECT_NEAR(path.back().controls.back().x, delta.x, 1e-9);
  EXPECT_NEAR(path.back().controls.back().y, delta.y, 1e-9);
  for (size_t i = 1; i < path.size(); ++i) {
    EXPECT_EQ(path[i].lower, path[i - 1].upper);
    EXPECT_EQ(path[i].controls.front(), path[i - 1].controls.back());
  }
}

TEST(GlideRandom, FirstSplitMixOutputGivesTheDrawnFields) {
  struct Case {
    uint64_t seed;
    uint64_t r;
    double side;
    bool shape;
    bool arc;
  };
  for (const Case& c : {Case{0, 0xE220A8397B1DCDAFULL, -1, true, false},
                        Case{1, 0x910A2DEC89025CC1ULL, -1, false, true}}) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(splitMix64(c.seed), c.r);
    const RandomDraw draw(c.r);
    EXPECT_EQ(draw.side, c.side);
    EXPECT_EQ(draw.shapeBit, c.shape);
    EXPECT_EQ(draw.arc, c.arc);
  }
  const RandomDraw one(splitMix64(1));
  EXPECT_EQ(one.rB, 35074.0 / 65535);
  EXPECT_EQ(one.rLo, 0x5CC1 / 65535.0);
  EXPECT_EQ(one.rMid, 0x2DEC / 65535.0);
  EXPECT_EQ(one.rHi, 0x910A / 65535.0);
  EXPECT_EQ(RandomDraw(~0ULL).rHi, 1.0);
}

TEST(GlideBezier, EvaluatesDifferentiatesAndFindsExtrema) {
  const std::vector<Point> cubic{{0, 0}, {10, 30}, {20, 30}, {30, 0}};
  EXPECT_EQ(evaluate(cubic, 0), (Point{0, 0}));
  EXPECT_EQ(evaluate(cubic, 1), (Point{30, 0}));
  EXPECT_EQ(evaluate(cubic, 0.5), (Point{15, 22.5}));
  EXPECT_EQ(derivative(cubic), (std::vector<Point>{{30, 90}, {30, 0}, {30, -90}}));
  // The top of the symmetric arch at t = 0.5 lies between the two ends.
  EXPECT_EQ(extrema(cubic), (std::vector<Point>{{0, 0}, {30, 0}, {15, 22.5}}));
  // Evenly spaced on a line: no interior extremum.
  EXPECT_EQ(extrema({{0, 5}, {1, 5}, {2, 5}, {3, 5}}), (std::vector<Point>{{0, 5}, {3, 5}}));
}

TEST(GlideBezier, FitsAllowsOnlyTheDiagonalTolerance) {
  const Rect bounds{0, 0, 300, 400};  // diagonal 500: tolerance 5e-9
  const auto line = [](double x) { return Path{{0, 1, {{0, 0}, {x / 3, 0}, {2 * x / 3, 0}, {x, 0}}}}; };
  EXPECT_TRUE(fits(line(300), bounds)) << "the maximum edge itself";
  EXPECT_TRUE(fits(line(300 + 4e-9), bounds));
  EXPECT_FALSE(fits(line(300 + 1e-8), bounds));
  EXPECT_TRUE(fits({}, bounds));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(fits(Path{{0, 1, {{0, 0}, {nan, 0}, {2, 0}, {3, 0}}}}, bounds));
  // An arch that bulges above the top edge although all its ends are inside.
  EXPECT_FALSE(fits(Path{{0, 1, {{0, 10}, {10, -10}, {20, -10}, {30, 10}}}}, bounds));
}

TEST(GlideBezier, BuildThroughAKnotKeepsTheTangent) {
  const Path path = build({8, 0}, {1, 1}, {4, 2}, {7, 1}, 0.5);
  ASSERT_EQ(path.size(), 2u);
  // c = (last - first) / 2 = (3, 0): the neighbours of the middle are middle -/+ c / 2.
  EXPECT_EQ(path[0].controls, (std::vector<Point>{{0, 0}, {1, 1}, {2.5, 2}, {4, 2}}));
  EXPECT_EQ(path[1].controls, (std::vector<Point>{{4, 2}, {5.5, 2}, {7, 1}, {8, 0}}));
  EXPECT_EQ(path[0].upper, 0.5);
  EXPECT_EQ(build({9, 0}, {3, 0}, {4, 0}, {6, 0}, std::nullopt),
            (Path{{0, 1, {{0, 0}, {3, 0}, {6, 0}, {9, 0}}}}));
  const Path a{{0, 1, {{0, 0}, {2, 2}, {4, 4}, {8, 8}}}};
  const Path b{{0.2, 0.9, {{0, 0}, {4, 0}, {8, 0}, {8, 8}}}, {0.9, 1, {}}};
  EXPECT_EQ(blend(a, b, 0.5), (Path{{0, 1, {{0, 0}, {3, 1}, {6, 2}, {8, 8}}}}));
}

TEST(GlidePlan, ChoosesTheArcOnlyFromRestOverLongDistances) {
  const Point from{100, 500};
  struct Case {
    const char* name;
    Point to;
    Vector velocity;
    uint64_t seed;
    size_t curves;
  };
  const std::vector<Case> cases{
      {"seed 1, 600 pt from rest: the arc", {700, 500}, {}, 1, 4},
      {"seed 1 at exactly 180 pt", {280, 500}, {}, 1, 4},
      {"seed 1 below 180 pt: standard single cubic", {279, 500}, {}, 1, 1},
      {"seed 1 with an entry velocity", {700, 500}, {50, 0}, 1, 1},
      {"seed 0 over 90 pt: a knot", {191, 500}, {}, 0, 2},
      {"seed 0 at 90 pt: no knot", {190, 500}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = plan(from, c.to, screen, c.seed, c.velocity);
    EXPECT_EQ(p.curves.size(), c.curves);
    expectConnected(p.curves, {c.to.x - from.x, c.to.y - from.y});
  }
}

TEST(GlidePlan, ArcBendsAroundItsApexBesideTheChord) {
  const Point from{100, 500};
  const RandomDraw r(splitMix64(1));
  const double t = 0.18 + 0.14 * r.rB;
  EXPECT_NEAR(t, 0.2549, 1e-4);
  const double bulge = (0.82 + 0.26 * r.rMid) * std::sqrt(t * (1 - t));
  // Side -1: the apex lies above the chord (y downward), at t of the way along.
  const Point apex{t * 600, -bulge * 600};
  const double k = std::hypot(apex.x, apex.y) /
                   (std::hypot(apex.x, apex.y) + std::hypot(600 - apex.x, apex.y));
  const double fr = 0.075 + 0.035 * r.rHi;

  const Plan p = plan(from, {700, 500}, screen, 1);
  ASSERT_EQ(p.curves.size(), 4u);
  EXPECT_EQ(p.initialSpeed, 0);
  EXPECT_DOUBLE_EQ(p.curves[1].lower, k - fr);
  EXPECT_DOUBLE_EQ(p.curves[2].lower, k);
  EXPECT_DOUBLE_EQ(p.curves[3].lower, k + fr);
  // The corner passes close to the apex, never beyond it.
  const Point corner = p.curves[2].controls.front();
  EXPECT_LT(corner.y, 0);
  EXPECT_GT(corner.y, apex.y);
  EXPECT_LT(std::hypot(corner.x - apex.x, corner.y - apex.y), fr * 600);

  // With the apex above the window, the mirrored apex below the chord is taken.
  const Rect low{0, 480, 1280, 320};
  const Plan mirrored = plan(from, {700, 500}, low, 1);
  ASSERT_EQ(mirrored.curves.size(), 4u);
  EXPECT_GT(mirrored.curves[2].controls.front().y, 0);

  // Neither apex inside: the standard path for the same draw (no knot: shape bit clear).
  const Rect strip{0, 490, 1280, 20};
  const Plan standard = plan(from, {700, 500}, strip, 1);
  EXPECT_EQ(standard.curves.size(), 1u);
  EXPECT_TRUE(fits(standard.curves, local(strip, from)));
}

TEST(GlidePlan, FreeBendStraysExactlyItsAmountFromTheChord) {
  struct Case {
    Point from;
    Point to;
    uint64_t seed;
  };
  for (const Case& c : {Case{{300, 300}, {360, 340}, 7}, Case{{500, 400}, {420, 380}, 0},
                        Case{{200, 200}, {900, 600}, 5}}) {
    const Point delta{c.to.x - c.from.x, c.to.y - c.from.y};
    const double d = std::hypot(delta.x, delta.y);
    const RandomDraw r(splitMix64(c.seed));
    ASSERT_FALSE(r.arc && d >= 180);
    const double a = (0.22 + 0.14 * r.rB) * std::min(d / 80, 1.0);
    const Plan p = plan(c.from, c.to, screen, c.seed);
    EXPECT_NEAR(farthestFromChord(p.curves, delta), d * a, 1e-9 * d) << "seed " << c.seed;
  }
}

TEST(GlidePlan, EntryVelocityOutOfTheWindowIsShortenedToFit) {
  const Rect bounds{0, 0, 400, 300};
  const Point from{20, 150};
  const Point to{300, 150};
  const Vector outward{-3000, 0};  // straight at the left edge, 20 pt away
  const Plan p = plan(from, to, bounds, 9, outward, 0.3);
  EXPECT_TRUE(fits(p.curves, local(bounds, from)));
  EXPECT_GT(p.initialSpeed, 0);
  EXPECT_LT(p.initialSpeed, 3000);
  // The handle leaves along the velocity, f * |v| * K * T / 3 long (K: the knot, else 1).
  const RandomDraw r(splitMix64(9));
  const double knot = r.shapeBit ? 0.55 + 0.15 * r.rMid : 1;
  const Point handle = p.curves.front().controls[1];
  EXPECT_LT(handle.x, 0);
  EXPECT_NEAR(handle.x, -p.initialSpeed * knot * 0.3 / 3, 1e-9);
  EXPECT_NEAR(handle.y, 0, 1e-9);

  // A velocity that stays inside keeps its full speed.
  EXPECT_DOUBLE_EQ(plan(from, to, bounds, 9, {100, 0}, 0.3).initialSpeed, 100);
}

TEST(GlidePlan, ShortGlideWithAStrongHandleIsTheBasePathOnly) {
  const Point from{400, 400};
  const Point to{440, 430};  // 50 pt
  const Vector velocity{2000, 1500};  // along the chord: the handle would reach 200 pt
  const Plan p = plan(from, to, screen, 11, velocity, 0.3);
  ASSERT_EQ(p.curves.size(), 1u);
  const std::vector<Point>& c = p.curves[0].controls;
  EXPECT_NEAR(std::hypot(c[1].x, c[1].y), 50.0 / 3, 1e-9);
  EXPECT_NEAR(c[1].x / c[1].y, 2000.0 / 1500, 1e-12);
  EXPECT_NEAR(c[2].x, 80.0 / 3, 1e-12);
  EXPECT_NEAR(c[2].y, 20, 1e-12);
  EXPECT_DOUBLE_EQ(p.initialSpeed, 2500);
}

TEST(GlidePlan, EveryPlanStaysInsideItsWindow) {
  struct Window {
    Rect bounds;
    Point from;
    Point to;
    Vector velocity;
  };
  const std::vector<Window> windows{
      {{0, 0, 1280, 800}, {5, 5}, {1270, 790}, {}},
      {{0, 0, 200, 40}, {10, 10}, {190, 30}, {}},
      {{100, 100, 300, 200}, {100, 100}, {399, 100}, {}},      // along the top edge from the corner
      {{100, 100, 300, 200}, {390, 290}, {110, 110}, {4000, 4000}},
      {{-1920, -1080, 1920, 1080}, {-1900, -10}, {-20, -1070}, {-300, 200}},
      {{0, 0, 60, 60}, {1, 1}, {59, 2}, {0, -500}},
  };
  for (const Window& w : windows) {
    for (uint64_t seed = 0; seed < 64; ++seed) {
      const Plan p = plan(w.from, w.to, w.bounds, seed, w.velocity);
      const Point delta{w.to.x - w.from.x, w.to.y - w.from.y};
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " from " << w.from.x << "," << w.from.y);
      expectConnected(p.curves, delta);
      ASSERT_TRUE(fits(p.curves, local(w.bounds, w.from)));
      const std::optional<TimingTable> table = TimingTable::build(p.curves);
      ASSERT_TRUE(table);
      EXPECT_EQ(table->progress.front(), 0);
      EXPECT_EQ(table->progress.back(), 1);
      EXPECT_TRUE(std::is_sorted(table->progress.begin(), table->progress.end()));
      EXPECT_GE(table->arcLength, std::hypot(delta.x, delta.y) * 0.99);
    }
  }
}

TEST(GlideTimingTable, StraightCubicKeepsPaceEverywhere) {
  const std::optional<TimingTable> table =
      TimingTable::build({{0, 1, {{0, 0}, {100, 0}, {200, 0}, {300, 0}}}});
  ASSERT_TRUE(table);
  ASSERT_EQ(table->progress.size(), 97u);
  for (int i = 0; i <= 96; ++i) {
    EXPECT_NEAR(table->progress[i], i / 96.0, 1e-12);
    EXPECT_NEAR(table->weights[i], 300.0 / 96, 1e-12);
  }
  EXPECT_NEAR(table->totalWeight, 300, 1e-9);
  EXPECT_NEAR(table->arcLength, 300, 1e-9);
}

TEST(GlideTimingTable, BendsSlowDownAndCuspsStayFinite) {
  // Two straight halves joined by a tight corner at the knot (0.5): fast along the
  // straight runs, and the corner's slowdown shared with its neighbours.
  const Path corner = build({200, 200}, {100, 0}, {190, 10}, {200, 100}, 0.5);
  const std::optional<TimingTable> table = TimingTable::build(corner);
  ASSERT_TRUE(table);
  // Time per point of length is 1/96 over the bend weight: 1 on straight stretches.
  const auto timePerLength = [&](int i) {
    const double sigma = i / 96.0;
    const Curve& curve = corner[sigma < 0.5 ? 0 : 1];
    const double t = (sigma - curve.lower) / (curve.upper - curve.lower);
    const Point v = evaluate(derivative(curve.controls), t);
    return table->weights[i] / (std::hypot(v.x, v.y) / (curve.upper - curve.lower)) * 96;
  };
  EXPECT_NEAR(timePerLength(1), 1, 0.05);
  EXPECT_GT(timePerLength(48), 2);
  EXPECT_GT(timePerLength(46), 1.5) << "smoothing shares the slowdown";
  EXPECT_LT(timePerLength(46), timePerLength(48));

  // x: 0, 100, 0, 100 stops dead at t = 0.5 (grid point 48).
  const std::optional<TimingTable> cusp = TimingTable::build({{0, 1, {{0, 0}, {100, 0}, {0, 0}, {100, 0}}}});
  ASSERT_TRUE(cusp);
  EXPECT_GT(cusp->weights[48], 0);
  EXPECT_TRUE(std::isfinite(cusp->totalWeight));

  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(TimingTable::build({{0, 1, {{0, 0}, {inf, 0}, {2, 0}, {3, 0}}}}));
}

}  // namespace
}  // namespace velm::input::glide
