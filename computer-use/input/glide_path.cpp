#include "computer-use/input/glide_path.hpp"

#include <algorithm>
#include <cmath>

namespace velm::input::glide {
namespace {

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point mul(double s, Point p) { return {s * p.x, s * p.y}; }
Point div(Point p, double s) { return {p.x / s, p.y / s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double length(Point p) { return std::hypot(p.x, p.y); }
double fraction16(uint64_t r, int shift) {
  return static_cast<double>((r >> shift) & 0xFFFF) / 65535.0;
}
Point clampInto(Point p, const Rect& r) {
  return {std::min(std::max(p.x, r.minX()), r.maxX()), std::min(std::max(p.y, r.minY()), r.maxY())};
}

// The largest fraction (to 2^-24) of the way from `base` to `candidate` that still fits;
// the base itself always fits.
double fitFraction(const Path& candidate, const Path& base, const Rect& bounds) {
  if (fits(candidate, bounds)) return 1;
  double lo = 0;
  double hi = 1;
  for (int round = 0; round < 24; ++round) {
    const double mid = (lo + hi) * 0.5;
    if (fits(blend(base, candidate, mid), bounds)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Four curves: a nearly straight run towards an apex beside the chord, a rounded corner
// there, and a nearly straight run to the destination. None when neither apex lies inside.
std::optional<Path> arc(const RandomDraw& r, Point delta, const Rect& local) {
  const double t0 = 0.18 + 0.14 * r.rB;
  const double t = r.shapeBit ? 1 - t0 : t0;
  const double bulge = (0.82 + 0.26 * r.rMid) * std::sqrt(t * (1 - t));
  const Point normal{-delta.y, delta.x};
  const Point along = mul(t, delta);
  Point apex = add(along, mul(r.side * bulge, normal));
  if (!local.contains(apex)) {
    apex = sub(along, mul(r.side * bulge, normal));
    if (!local.contains(apex)) return std::nullopt;
  }
  const double fr = 0.075 + 0.035 * r.rHi;
  const Point p1 = mul(0.04, delta);
  const Point e = mul(0.98, delta);
  const double k = length(apex) / (length(apex) + length(sub(delta, apex)));
  const Point q = add(apex, mul(fr / k, sub(p1, apex)));
  const Point s = add(apex, mul(fr / (1 - k), sub(e, apex)));
  const Point rr = add(apex, div(sub(q, apex), 3));
  const Point z = add(apex, div(sub(s, apex), 3));
  const Point m = add(rr, div(sub(z, rr), 2));
  return Path{
      {0, k - fr, {{0, 0}, add(p1, div(sub(q, p1), 3)), add(p1, div(mul(2, sub(q, p1)), 3)), q}},
      {k - fr, k, {q, add(q, div(sub(rr, q), 2)), rr, m}},
      {k, k + fr, {m, z, add(z, div(sub(s, z), 2)), s}},
      {k + fr, 1, {s, add(s, div(sub(e, s), 3)), add(s, div(mul(2, sub(e, s)), 3)), delta}},
  };
}

}  // namespace

uint64_t splitMix64(uint64_t seed) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

RandomDraw::RandomDraw(uint64_t r)
    : bits(r),
      side((r & 1) == 0 ? 1.0 : -1.0),
      shapeBit(((r >> 1) & 1) != 0),
      arc(((r >> 2) & 7) < 3),
      rLo(fraction16(r, 0)),
      rB(fraction16(r, 16)),
      rMid(fraction16(r, 32)),
      rHi(fraction16(r, 48)) {}

Point evaluate(const std::vector<Point>& points, double t) {
  std::vector<Point> level = points;
  for (size_t count = level.size(); count > 1; --count) {
    for (size_t i = 0; i + 1 < count; ++i) {
      level[i] = add(mul(1 - t, level[i]), mul(t, level[i + 1]));
    }
  }
  return level.empty() ? Point{} : level.front();
}

std::vector<Point> derivative(const std::vector<Point>& points) {
  std::vector<Point> result;
  if (points.size() < 2) return result;
  const double n = static_cast<double>(points.size() - 1);
  result.reserve(points.size() - 1);
  for (size_t i = 0; i + 1 < points.size(); ++i) result.push_back(mul(n, sub(points[i + 1], points[i])));
  return result;
}

std::vector<Point> extrema(const std::vector<Point>& controls) {
  std::vector<double> params{0, 1};
  if (controls.size() == 4) {
    for (int axis = 0; axis < 2; ++axis) {
      double d[3];
      for (int i = 0; i < 3; ++i) {
        d[i] = axis == 0 ? controls[i + 1].x - controls[i].x : controls[i + 1].y - controls[i].y;
      }
      const double e = std::max(std::max(std::fabs(d[0]), std::fabs(d[1])), std::fabs(d[2]));
      if (e == 0) continue;
      const double f = d[0] / e;
      const double g = d[1] / e;
      const double h = d[2] / e;
      const double a = h + f - 2 * g;
      const double b = 2 * (g - f);
      const double c = f;
      if (std::fabs(a) < 1e-14) {
        if (std::fabs(b) > 1e-14) params.push_back(-c / b);
      } else {
        const double discriminant = b * b - 4 * a * c;
        if (discriminant >= 0) {
          const double root = std::sqrt(discriminant);
          const double q = b >= 0 ? -0.5 * (b + root) : -0.5 * (b - root);
          params.push_back(q / a);
          if (q != 0) params.push_back(c / q);
        }
      }
    }
  }
  std::vector<Point> points;
  for (double t : params) {
    if (t >= 0 && t <= 1) points.push_back(evaluate(controls, t));
  }
  return points;
}

bool fits(const Path& curves, const Rect& bounds) {
  const double tol = std::hypot(bounds.width, bounds.height) * 1e-11;
  const double minX = bounds.minX() - tol;
  const double maxX = bounds.maxX() + tol;
  const double minY = bounds.minY() - tol;
  const double maxY = bounds.maxY() + tol;
  for (const Curve& curve : curves) {
    for (const Point& p : curve.controls) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    for (const Point& p : extrema(curve.controls)) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      if (!(p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY)) return false;
    }
  }
  return true;
}

Path blend(const Path& a, const Path& b, double w) {
  Path result;
  const size_t count = std::min(a.size(), b.size());
  result.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Curve curve{a[i].lower, a[i].upper, {}};
    const size_t points = std::min(a[i].controls.size(), b[i].controls.size());
    curve.controls.reserve(points);
    for (size_t j = 0; j < points; ++j) {
      curve.controls.push_back(add(mul(1 - w, a[i].controls[j]), mul(w, b[i].controls[j])));
    }
    result.push_back(std::move(curve));
  }
  return result;
}

Path build(Point destination, Point first, Point middle, Point last, std::optional<double> knot) {
  if (!knot) return Path{{0, 1, {{0, 0}, first, last, destination}}};
  const double k = *knot;
  const double kk = k * k;
  const double ll = (1 - k) * (1 - k);
  const double denominator = 2 * k * (1 - k);
  const Point c{((last.x - middle.x) * kk - (first.x - middle.x) * ll) / denominator,
                ((last.y - middle.y) * kk - (first.y - middle.y) * ll) / denominator};
  return Path{
      {0, k, {{0, 0}, first, sub(middle, mul(k, c)), middle}},
      {k, 1, {middle, add(middle, mul(1 - k, c)), last, destination}},
  };
}

Plan planCurves(Point from, Point delta, double distance, const Rect& bounds, double span,
                uint64_t seed, Vector initialVelocity, double duration) {
  const double d = distance;
  const Rect local{bounds.x - from.x, bounds.y - from.y, bounds.width, bounds.height};
  const Point u{delta.x / d, delta.y / d};
  const Point n{-delta.y / d, delta.x / d};
  Point v{initialVelocity.dx, initialVelocity.dy};
  const bool hasVelocity = v.x != 0 || v.y != 0;
  const RandomDraw r(splitMix64(seed));

  if (!hasVelocity && d >= 180 && r.arc) {
    if (std::optional<Path> curves = arc(r, delta, local)) return {std::move(*curves), 0};
  }

  // The base points of the straight path, with or without a knot.
  std::optional<double> knot;
  if (d > 90 && r.shapeBit) knot = 0.55 + 0.15 * r.rMid;
  Point first = div(delta, 3);
  Point middle = div(delta, 2);
  Point last = div(mul(2, delta), 3);
  if (knot) {
    const double k = *knot;
    first = div(mul(k, delta), 3);
    middle = mul(k, delta);
    last = mul(1 - (1 - k) / 3, delta);
  }
  const double bigK = knot ? *knot : 1;

  // The entry handle that continues the incoming velocity, limited to what the window's
  // size makes plausible.
  const double limit = 3 * span / duration;
  const double largest = std::max(std::fabs(v.x), std::fabs(v.y));
  if (largest > limit) v = mul(limit / largest, v);
  Point handle = mul(bigK * duration / 3, v);
  bool capped = false;
  if (d < 80 && hasVelocity && dot(handle, u) > 2 * d / 3) {
    handle = mul(d / 3 / length(handle), handle);
    capped = true;
  }

  Path base;
  double initialSpeed = 0;
  Point fittedHandle{0, 0};
  if (!hasVelocity) {
    base = build(delta, first, middle, last, knot);
  } else {
    const Path c0 = build(delta, {0, 0}, middle, last, knot);
    const Path c1 = build(delta, handle, middle, last, knot);
    const double f = fitFraction(c1, c0, local);
    fittedHandle = mul(f, handle);
    base = build(delta, fittedHandle, middle, last, knot);
    initialSpeed = f * length(v);
    if (capped) return {std::move(base), initialSpeed};
  }

  // The side of the bend: where the velocity already turns, else the seed's.
  double side = r.side;
  bool sideFree = true;
  if (hasVelocity) {
    const double cross = u.x * v.y - u.y * v.x;
    if (std::fabs(cross) > std::max(0.08 * length(v), 1.0)) {
      side = cross > 0 ? 1 : -1;
      sideFree = false;
    }
  }
  const double m = std::min(d / 80, 1.0);
  const double a = (0.22 + 0.14 * r.rB) * m;

  const auto candidate = [&](double towards, bool constrainTangents) {
    const double mPrime = knot ? 0.6 * m : m;
    Point cFirst = hasVelocity ? fittedHandle
                               : add(mul(-(0.12 + 0.23 * r.rLo) * mPrime, delta),
                                     mul(towards * a * (1.1 + 0.6 * r.rHi) * d, n));
    const double c0 = knot ? *knot : 0.6;
    const Point cMiddle = add(mul(c0 + 0.03 + 0.06 * r.rLo, delta), mul(towards * a * d, n));
    const double g = knot ? 0.8 - 1.2 * r.rHi : 1.1 + 0.6 * r.rMid;
    Point cLast = add(mul(1 + (0.12 + 0.23 * r.rMid) * mPrime, delta), mul(towards * a * g * d, n));
    if (constrainTangents) {
      if (!hasVelocity) cFirst = clampInto(cFirst, local);
      cLast = clampInto(cLast, local);
    }
    Path curves = build(delta, cFirst, cMiddle, cLast, knot);
    if (hasVelocity) return curves;

    // Scale the bend so that its farthest point strays exactly d * a from the chord.
    Path frame = curves;
    double peak = 0;
    for (Curve& curve : frame) {
      for (Point& p : curve.controls) p = {dot(p, u), dot(p, n)};
      for (const Point& p : extrema(curve.controls)) peak = std::max(peak, std::fabs(p.y));
    }
    const double reach = d * a;
    if (!(peak > 0 && reach > 0)) return curves;
    for (Curve& curve : frame) {
      for (Point& p : curve.controls) p = add(mul(p.x, u), mul(p.y * (reach / peak), n));
    }
    return frame;
  };

  Path best = candidate(side, false);
  double f = fitFraction(best, base, local);
  {
    Path other = candidate(-side, false);
    const double f2 = fitFraction(other, base, local);
    if (f + 0.15 < f2 && (f < 0.25 || (f < 0.8 && sideFree))) {
      best = std::move(other);
      f = f2;
    }
  }
  if (f < 0.5) {
    for (double towards : {side, -side}) {
      Path constrained = candidate(towards, true);
      const double fc = fitFraction(constrained, base, local);
      if (f + 0.05 < fc) {
        best = std::move(constrained);
        f = fc;
      }
    }
  }
  return {blend(base, best, f), initialSpeed};
}

}  // namespace velm::input::glide
