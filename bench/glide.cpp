// One glide of the virtual pointer: planning and timing it (once per glide, in the
// constructor) and sampling it (once per frame of every visible pointer), for the kinds of
// glide the pointer makes: a long arc, a knotted bend, a short bend, one that continues an
// entry velocity and a straight one.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "computer-use/input/pointer_motion.hpp"

namespace {

using velm::input::PointerMotion;
using velm::input::Vector;
using velm::platform::Point;
using velm::platform::Rect;

struct Glide {
  Point from;
  Point to;
  uint64_t seed;
  Vector velocity;
};

const Rect screen{0, 0, 1280, 800};
const Glide glides[] = {
    {{100, 500}, {700, 420}, 1, {}},        // arc
    {{100, 100}, {400, 300}, 0, {}},        // knot
    {{300, 300}, {360, 340}, 7, {}},        // single bent cubic
    {{640, 400}, {200, 600}, 42, {900, -300}},  // entry velocity
    {{100, 100}, {1280, 300}, 3, {}},       // destination on the edge: straight
};

void PlanGlide(benchmark::State& state) {
  const Glide& g = glides[state.range(0)];
  for (auto _ : state) {
    PointerMotion motion(g.from, g.to, 0, screen, false, false, g.seed, g.velocity);
    benchmark::DoNotOptimize(motion);
  }
}
BENCHMARK(PlanGlide)->DenseRange(0, 4)->ArgName("glide");

void SampleGlide(benchmark::State& state) {
  const Glide& g = glides[state.range(0)];
  const PointerMotion motion(g.from, g.to, 0, screen, false, false, g.seed, g.velocity);
  double t = 0;
  const double frame = motion.duration() / 64;
  for (auto _ : state) {
    benchmark::DoNotOptimize(motion.sample(t));
    t += frame;
    if (t >= motion.endsAt()) t = 0;
  }
}
BENCHMARK(SampleGlide)->DenseRange(0, 4)->ArgName("glide");

}  // namespace
