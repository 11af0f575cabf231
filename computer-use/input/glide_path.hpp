// The path of a curved glide of the virtual pointer: cubic Bezier curves chosen from the
// glide's seed, bent to one side, continuing the pointer's velocity and kept inside the
// target window, and the Bezier helpers that planning, timing and sampling share.
//
// Every function is pure and bit-for-bit reproducible: the arithmetic runs in the order
// written, in double precision, without fused multiply-adds. Points are offsets from the
// glide's start point unless said otherwise; screen points are the window server's global
// top-left space.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::input {

// A velocity or direction, x to the right and y downward.
struct Vector {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const Vector&, const Vector&) = default;
};

namespace glide {

using platform::Point;
using platform::Rect;

// One cubic of a path, covering [lower, upper] of the glide's path parameter; its four
// control points are offsets from the glide's start point.
struct Curve {
  double lower = 0;
  double upper = 1;
  std::vector<Point> controls;
  friend bool operator==(const Curve&, const Curve&) = default;
};
using Path = std::vector<Curve>;

// The first output of SplitMix64 for a seed: the only randomness of a glide.
[[nodiscard]] uint64_t splitMix64(uint64_t seed);

// The fields of that output that planning reads.
struct RandomDraw {
  explicit RandomDraw(uint64_t r);
  uint64_t bits;
  double side;       // bit 0: +1 when clear, -1 when set
  bool shapeBit;     // bit 1
  bool arc;          // bits 2-4 below 3
  double rLo;        // bits 0-15 / 65535
  double rB;         // bits 16-31 / 65535
  double rMid;       // bits 32-47 / 65535
  double rHi;        // bits 48-63 / 65535
};

// De Casteljau evaluation of a Bezier curve of any degree (at least one point) at t.
[[nodiscard]] Point evaluate(const std::vector<Point>& points, double t);
// Control points of the derivative curve: n points (p[i+1] - p[i]) * n for n + 1 points.
[[nodiscard]] std::vector<Point> derivative(const std::vector<Point>& points);
// The points of a cubic where it can touch its bounding box: its ends and the roots of its
// derivative per axis, in order of discovery, duplicates kept.
[[nodiscard]] std::vector<Point> extrema(const std::vector<Point>& controls);
// Whether every curve stays inside `bounds`, allowing its diagonal times 1e-11; a non-finite
// control point never fits. An empty path fits.
[[nodiscard]] bool fits(const Path& curves, const Rect& bounds);
// Curve by curve and point by point (1 - w) * a + w * b, over as many curves as the shorter
// path has, with a's parameter intervals.
[[nodiscard]] Path blend(const Path& a, const Path& b, double w);
// The straight or bent path through the given points: one cubic (0, first, last,
// destination) without a knot; with knot k two cubics meeting smoothly at `middle` at k.
[[nodiscard]] Path build(Point destination, Point first, Point middle, Point last,
                         std::optional<double> knot);

struct Plan {
  Path curves;
  double initialSpeed = 0;  // points per second at the start; 0 from rest
};

// Plans a curved glide from `from` (screen point) by `delta` (destination - start) of
// length `distance` > 0 inside `bounds` (which holds both ends), whose diagonal is `span`,
// for a glide of `duration` > 0 seconds entered at `initialVelocity` (points per second).
// Always gives 1, 2 or 4 curves.
[[nodiscard]] Plan planCurves(Point from, Point delta, double distance, const Rect& bounds,
                              double span, uint64_t seed, Vector initialVelocity,
                              double duration);

}  // namespace glide
}  // namespace velm::input
