#include "computer-use/input/pointer_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;

const Rect screen{0, 0, 1280, 800};

void expectNear(Point actual, Point expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(PointerMotionDurations, OrdinaryDragAndDeadlineGlides) {
  struct Case {
    double distance;
    double seconds;
  };
  for (const Case& c : {Case{0, 0.12}, Case{25, 0.12}, Case{100, 0.18}, Case{900, 0.4}}) {
    EXPECT_NEAR(PointerMotion::glideDuration(c.distance), c.seconds, 1e-15) << c.distance;
  }
  // Straight distances of 60 pt (on screen) and 700 pt: a deadline fixes the length alone.
  for (const Point to : {Point{160, 100}, Point{800, 100}}) {
    const PointerMotion early({100, 100}, to, 10, screen, false, false, 3, {}, 9.5);
    EXPECT_EQ(early.duration(), 0);
    EXPECT_EQ(early.sample(10).position, to);
    const PointerMotion timed({100, 100}, to, 10, screen, false, false, 3, {}, 10.3);
    EXPECT_EQ(timed.duration(), 10.3 - 10);
    EXPECT_TRUE(timed.isCurved()) << "planned, and not re-timed";
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PointerMotion({100, 100}, to, 10, screen, false, false, 3, {}, inf).duration(), 0);
    // A deadline wins over following a drag.
    EXPECT_EQ(PointerMotion({100, 100}, to, 10, screen, false, true, 3, {}, 10.25).duration(), 10.25 - 10);
  }
  // A curved glide without a deadline is re-timed by its arc length, up to 0.45 s.
  const PointerMotion curved({20, 20}, {1260, 780}, 0, screen, false, false, 5);
  ASSERT_TRUE(curved.isCurved());
  EXPECT_GT(curved.duration(), 0.4);
  EXPECT_LE(curved.duration(), 0.45);
}

TEST(PointerMotionSampling, RestingMotionsSampleAsTheDestination) {
  const PointerMotion same({50, 60}, {50, 60}, 5, screen, false);
  const PointerMotion reduced({50, 60}, {400, 300}, 5, screen, true);
  for (const PointerMotion& m : {same, reduced}) {
    EXPECT_EQ(m.duration(), 0);
    EXPECT_FALSE(m.isCurved());
    for (double t : {0.0, 5.0, 5.1, 100.0, std::numeric_limits<double>::quiet_NaN()}) {
      EXPECT_EQ(m.sample(t), (PointerMotion::Sample{m.to(), {0, 0}})) << t;
    }
  }
}

TEST(PointerMotionSampling, StraightGlidesStartAndEndAtRest) {
  // `to` on the right edge lies outside by the half-open test: the glide stays straight.
  const Rect bounds{0, 0, 400, 300};
  const PointerMotion m({100, 100}, {400, 200}, 2, bounds, false, false, 8);
  ASSERT_FALSE(m.isCurved());
  const double d = std::hypot(300, 100);
  EXPECT_EQ(m.duration(), PointerMotion::glideDuration(d));
  EXPECT_EQ(m.sample(2), (PointerMotion::Sample{{100, 100}, {0, 0}}));
  EXPECT_EQ(m.sample(1), (PointerMotion::Sample{{100, 100}, {0, 0}})) << "before the start";
  const PointerMotion::Sample half = m.sample(2 + m.duration() / 2);
  expectNear(half.position, {250, 150});
  EXPECT_NEAR(half.velocity.dx, 300 * 1.875 / m.duration(), 1e-6);
  EXPECT_EQ(m.sample(m.endsAt()), (PointerMotion::Sample{{400, 200}, {0, 0}}));
  EXPECT_EQ(m.sample(m.endsAt() + 1), (PointerMotion::Sample{{400, 200}, {0, 0}}));
  // Bottom edge too; an empty window and an absurd one as well.
  EXPECT_FALSE(PointerMotion({100, 100}, {200, 300}, 0, bounds, false).isCurved());
  EXPECT_FALSE(PointerMotion({100, 100}, {200, 200}, 0, Rect{}, false).isCurved());
  EXPECT_FALSE(PointerMotion({100, 100}, {200, 200}, 0, Rect{0, 0, 1e306, 1e306}, false).isCurved());
}

TEST(PointerMotionSampling, DragFollowingGlideIsStraightWithSmoothstep) {
  const PointerMotion m({100, 100}, {180, 160}, 1, screen, false, true, 4);
  EXPECT_FALSE(m.isCurved());
  EXPECT_NEAR(m.duration(), 0.2, 1e-15);
  const PointerMotion::Sample half = m.sample(1 + m.duration() / 2);
  expectNear(half.position, {140, 130});
  EXPECT_NEAR(half.velocity.dx, 1.5 * 80 / 0.2, 1e-9);
  EXPECT_NEAR(half.velocity.dy, 1.5 * 60 / 0.2, 1e-9);
}

TEST(PointerMotionSampling, CurvedGlideLeavesAtItsEntryVelocityAndStaysInside) {
  const Rect bounds{100, 100, 900, 600};
  const Vector entry{300, -200};
  const PointerMotion m({300, 500}, {800, 200}, 7, bounds, false, false, 21, entry);
  ASSERT_TRUE(m.isCurved());
  const PointerMotion::Sample start = m.sample(7);
  EXPECT_EQ(start.position, (Point{300, 500}));
  EXPECT_NEAR(start.velocity.dx, entry.dx, 1e-6);
  EXPECT_NEAR(start.velocity.dy, entry.dy, 1e-6);
  for (int i = 0; i <= 200; ++i) {
    const Point p = m.sample(7 + m.duration() * i / 200).position;
    EXPECT_TRUE(p.x >= bounds.minX() && p.x <= bounds.maxX() && p.y >= bounds.minY() && p.y <= bounds.maxY());
  }
  EXPECT_EQ(m.sample(m.endsAt()).position, (Point{800, 200}));
  // From rest a curved glide starts at rest.
  const PointerMotion rest({300, 500}, {800, 200}, 7, bounds, false, false, 21);
  EXPECT_EQ(rest.initialProgressSpeed(), 0);
  EXPECT_EQ(rest.sample(7).velocity, (Vector{0, 0}));
}

TEST(PointerMotionEasing, StartsWithItsSlopeAndEndsAtRest) {
  struct Case {
    double t;
    double speed;
    PointerMotion::Eased expected;
  };
  for (const Case& c : {Case{0.5, 0, {0.5, 1.875}}, Case{1, 3, {1, 0}}, Case{0, 3, {0, 3}}, Case{0, 0, {0, 0}},
                        Case{1, 0, {1, 0}}, Case{0, 1.5, {0, 1.5}}}) {
    EXPECT_EQ(PointerMotion::progress(c.t, c.speed), c.expected) << c.t << " " << c.speed;
  }
  EXPECT_EQ(PointerMotion::elapsedProgress(0.1, 0.4), 0.25);
  EXPECT_EQ(PointerMotion::elapsedProgress(-1, 0.4), 0);
  EXPECT_EQ(PointerMotion::elapsedProgress(1, 0), 1);
  EXPECT_EQ(PointerMotion::pressProgress(0.16), 0.5);
  EXPECT_EQ(PointerMotion::scrollProgress(0.5), 1);
}

TEST(PointerMotionRetarget, KeepsTheGlideOnlyWhenNothingAsksForANewOne) {
  const PointerMotion m({100, 100}, {500, 300}, 0, screen, false, false, 40);
  const double t = m.duration() / 2;
  const Point near{500.4, 300};
  EXPECT_EQ(m.retarget(near, t, std::nullopt, false, false, std::nullopt), m);
  EXPECT_EQ(m.retarget(near, t, screen, false, true, m.endsAt() + 1), m);

  const PointerMotion reduced = m.retarget(near, t, std::nullopt, true, false, std::nullopt);
  EXPECT_EQ(reduced.seed(), 41u);
  EXPECT_EQ(reduced.from(), m.sample(t).position);
  EXPECT_EQ(reduced.startedAt(), t);

  const PointerMotion hurried = m.retarget({500, 300}, t, std::nullopt, false, false, m.endsAt() - 0.05);
  EXPECT_NE(hurried, m);
  EXPECT_EQ(hurried.endsAt(), m.endsAt() - 0.05);
  EXPECT_NE(m.retarget(near, t, std::nullopt, false, false, std::numeric_limits<double>::quiet_NaN()), m);
  EXPECT_NE(m.retarget(near, t, Rect{0, 0, 1000, 800}, false, false, std::nullopt), m);
  // An ended glide stays whatever the conditions.
  EXPECT_EQ(m.retarget(near, m.endsAt(), Rect{0, 0, 1000, 800}, true, false, 0.0), m);

  const PointerMotion wrapped({0, 0}, {10, 10}, 0, screen, true, false, UINT64_MAX);
  EXPECT_EQ(wrapped.retarget({20, 20}, 1, std::nullopt, false, false, std::nullopt).seed(), 0u);
}

TEST(PointerMotionHelpers, ScrollDirectionAndWindowOrigin) {
  EXPECT_EQ(PointerMotion::scrollDirection(0, 0), (Vector{0, 0}));
  EXPECT_EQ(PointerMotion::scrollDirection(3, -4), (Vector{0.6, -0.8}));
  EXPECT_EQ(PointerMotion::scrollDirection(0, -120), (Vector{0, -1}));
  EXPECT_EQ(PointerMotion::windowOrigin({100, 50}, 1000, {72, 72}, {34, 34}), (Point{66, 912}));
  EXPECT_TRUE(PointerMotion::sameDestination({0, 0}, {0.3, 0.4}));
  EXPECT_FALSE(PointerMotion::sameDestination({0, 0}, {0.3, 0.41}));
}

// Bit-exact positions and velocities of chosen glides at 1/8, 1/4, 1/2, 3/4 and 15/16 of
// their time: the same bits on every compiler and build.
struct Golden {
  const char* name;
  Point from;
  Point to;
  Rect bounds;
  uint64_t seed;
  Vector velocity;
  size_t curves;
  double duration;
  double initialProgressSpeed;
  std::vector<std::vector<double>> samples;  // x, y, dx, dy
};

TEST(PointerMotionGolden, CurvedGlidesAreReproducibleToTheLastBit) {
  const std::vector<Golden> goldens{
    {"arc, seed 1", {0x1.9p+6, 0x1.f4p+8}, {0x1.5ep+9, 0x1.a4p+8}, {0x0p+0, 0x0p+0, 0x1.4p+10, 0x1.9p+9}, 1ULL, {0x0p+0, 0x0p+0}, 4, 0x1.76b614d1eb4edp-2, 0x0p+0, {
       {0x1.aee2cc1d3b038p+6, 0x1.e9b0457e69573p+8, 0x1.d0117fa131ea4p+8, -0x1.3da980a5584dap+9},
       {0x1.22c3e09c2d316p+7, 0x1.ae6ba70a20977p+8, 0x1.18a46c097cc5cp+10, -0x1.fde74f6e197fbp+10},
       {0x1.2cc6adff73b8p+8, 0x1.194450215b4f9p+8, 0x1.fb6088706b6ap+11, 0x1.6fba1eacac1eep+10},
       {0x1.34723e965a5ep+9, 0x1.88b99f61848eep+8, 0x1.20b3e7de3496cp+11, 0x1.82bbbc790db0dp+9},
       {0x1.5d1b9ad1b9c3fp+9, 0x1.a36d356333cc9p+8, 0x1.c4cc53263d607p+7, 0x1.2328651cb65cbp+6},
    }},
    {"knot, seed 0", {0x1.9p+6, 0x1.9p+6}, {0x1.9p+8, 0x1.2cp+8}, {0x0p+0, 0x0p+0, 0x1.4p+10, 0x1.9p+9}, 0ULL, {0x0p+0, 0x0p+0}, 2, 0x1.3f8f9baca3b05p-2, 0x0p+0, {
       {0x1.92f52f09a92a6p+6, 0x1.6e76d0f15c89cp+6, 0x1.12e26a5844b09p+6, -0x1.22dce10c88e38p+9},
       {0x1.c03a893307692p+6, 0x1.c247bf48bc259p+5, 0x1.450fb6a7258a8p+9, -0x1.f9c598296913ep+9},
       {0x1.1693ba94d8768p+8, 0x1.8cefb557140fp+6, 0x1.6ed4fa479506cp+11, 0x1.469ffa440ab93p+11},
       {0x1.a0f1fb23f0731p+8, 0x1.327e553f019b1p+8, 0x1.329b8dbedc0cdp+7, 0x1.deaf9d6b9baap+9},
       {0x1.90c7736e3aa4ep+8, 0x1.2cf2b152e345cp+8, -0x1.ca84e4e843218p+6, -0x1.14fa90a0e0504p+7},
    }},
    {"single cubic", {0x1.2cp+8, 0x1.2cp+8}, {0x1.68p+8, 0x1.54p+8}, {0x0p+0, 0x0p+0, 0x1.4p+10, 0x1.9p+9}, 7ULL, {0x0p+0, 0x0p+0}, 1, 0x1.57664e93b61a8p-3, 0x0p+0, {
       {0x1.2c39ab42c372ap+8, 0x1.2b23eb29de8c3p+8, 0x1.288f8999e616ap+5, -0x1.c2586c790a707p+6},
       {0x1.2f5568f4d7612p+8, 0x1.2799eafbe31afp+8, 0x1.38aeff45ced29p+8, -0x1.3435308820877p+7},
       {0x1.59de6db6ddc28p+8, 0x1.3595436c325c1p+8, 0x1.7705adf8847d4p+10, 0x1.f017b8743f964p+9},
       {0x1.6d5bcedeffe5ap+8, 0x1.50fd9e243c38cp+8, -0x1.d40311023eed2p+7, 0x1.01f1cd4593106p+8},
       {0x1.6827d6b6751efp+8, 0x1.53f3b992c8dd7p+8, -0x1.561944ac58ac8p+5, 0x1.ab5cd66d627adp+3},
    }},
    {"entry velocity", {0x1.4p+9, 0x1.9p+8}, {0x1.9p+7, 0x1.2cp+9}, {0x0p+0, 0x0p+0, 0x1.4p+10, 0x1.9p+9}, 42ULL, {0x1.c2p+9, -0x1.2cp+8}, 1, 0x1.4b962799312e1p-2, 0x1.71c9e4cfd962p-1, {
       {0x1.423e103e32bd9p+9, 0x1.9ab36b300ee6cp+8, -0x1.c17e4a0e40001p+9, 0x1.e338cd6069e06p+9},
       {0x1.1ec894c5d1c71p+9, 0x1.d4d3f8afaad11p+8, -0x1.1c82487ae3607p+11, 0x1.9f3cc002e0c91p+10},
       {0x1.595ab9bec3d96p+8, 0x1.2fa7c53fda269p+9, -0x1.7c03f00925536p+11, 0x1.62d6e9eebe224p+10},
       {0x1.980de753a6bbcp+7, 0x1.3862abe9e7ea4p+9, -0x1.37e984da9996dp+8, -0x1.1cdcc1f406d6ap+9},
       {0x1.8fe6e4d7548b2p+7, 0x1.2c5692921136ap+9, 0x1.a598f90ecec28p+2, -0x1.82cd5c3dae54ap+6},
    }},
    {"tight window", {0x1.4p+3, 0x1.4p+3}, {0x1.7cp+7, 0x1.ep+4}, {0x0p+0, 0x0p+0, 0x1.9p+7, 0x1.4p+5}, 3ULL, {0x0p+0, 0x0p+0}, 1, 0x1.c59d57d2d1354p-3, 0x0p+0, {
       {0x1.aff5e541f4a1ap+3, 0x1.2879ef3803e38p+3, 0x1.6493be4a9e07cp+8, -0x1.2489ac974b7b6p+6},
       {0x1.098258c80bb4fp+5, 0x1.6c0942042c796p+2, 0x1.0f00b7a396525p+10, -0x1.5b289df710ebap+7},
       {0x1.e458939aff338p+6, 0x1.bfa66b71b211p-1, 0x1.af4d07f0fe885p+10, 0x1.2267604dcc0f2p+7},
       {0x1.6b75ea709b659p+7, 0x1.5064c453b06cap+4, 0x1.c01504e5979e1p+8, 0x1.7ded528960eadp+8},
       {0x1.7bb488c63627bp+7, 0x1.dcb252727132ap+4, 0x1.f084bce816c56p+4, 0x1.59be0d431cd5bp+5},
    }},
    {"negative origin", {-0x1.77p+10, -0x1.9p+7}, {-0x1.c2p+9, -0x1.45p+9}, {-0x1.ep+10, -0x1.0ep+10, 0x1.ep+10, 0x1.0ep+10}, 24301ULL, {-0x1.ep+6, 0x1.4p+6}, 1, 0x1.946c6d3b84efap-2, 0x1.d266b92821aa4p-3, {
       {-0x1.6e8b0f8af947cp+10, -0x1.a8aca04a816a1p+7, 0x1.471758cc2c5fap+10, -0x1.00ee30749d7b3p+9},
       {-0x1.55b6c28751263p+10, -0x1.fa3d89f93371ep+7, 0x1.559004db2eae9p+11, -0x1.2229e4af0b077p+10},
       {-0x1.f504abfdd3bb4p+9, -0x1.ad1658569bd6p+8, 0x1.f84e9035009cap+11, -0x1.1fda869f0d069p+11},
       {-0x1.9f161990a9772p+9, -0x1.3842b345e1badp+9, -0x1.1092178d892e7p+10, -0x1.ab6e147e52689p+9},
       {-0x1.c10d0fc1d6e11p+9, -0x1.44d2d730a4649p+9, -0x1.bd416d238077cp+7, -0x1.4fb0c83d52895p+5},
    }},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.name);
    const PointerMotion m(g.from, g.to, 10, g.bounds, false, false, g.seed, g.velocity);
    EXPECT_EQ(m.curves().size(), g.curves);
    EXPECT_EQ(m.duration(), g.duration);
    EXPECT_EQ(m.initialProgressSpeed(), g.initialProgressSpeed);
    const double fractions[] = {0.125, 0.25, 0.5, 0.75, 0.9375};
    for (size_t i = 0; i < g.samples.size(); ++i) {
      const PointerMotion::Sample s = m.sample(10 + m.duration() * fractions[i]);
      EXPECT_EQ(s.position.x, g.samples[i][0]) << i;
      EXPECT_EQ(s.position.y, g.samples[i][1]) << i;
      EXPECT_EQ(s.velocity.dx, g.samples[i][2]) << i;
      EXPECT_EQ(s.velocity.dy, g.samples[i][3]) << i;
    }
  }
}

}  // namespace
}  // namespace velm::input
