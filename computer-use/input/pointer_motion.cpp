#include "computer-use/input/pointer_motion.hpp"

#include <algorithm>
#include <cmath>

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

constexpr double largestSpan = 1.7976931348623156e305;

}  // namespace

double PointerMotion::glideDuration(double distance) {
  return clamp(0.06 + 0.012 * std::sqrt(distance), 0.12, 0.4);
}

double PointerMotion::elapsedProgress(double elapsed, double duration) {
  return duration > 0 ? clamp(elapsed / duration, 0, 1) : 1;
}

PointerMotion::Eased PointerMotion::progress(double t, double s) {
  if (s > 1.8) {
    // A fast entry: 1 - (1 - t)^s (1 - t^2), written so that it stays exact near t = 1.
    if (t >= 1) return {1, 0};
    const double decay = s * std::log1p(-t);
    return {-std::expm1(decay + std::log1p(-(t * t))), ((s + 2) * t + s) * std::exp(decay)};
  }
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double t4 = t3 * t;
  const double t5 = t4 * t;
  const double position = s * t + (10 - 6 * s) * t3 + (8 * s - 15) * t4 + (6 - 3 * s) * t5;
  const double rest = (1 - t) * (1 - t);
  return {clamp(position, 0, 1), rest * (2 * s * t + s + (30 - 15 * s) * t2)};
}

bool PointerMotion::sameDestination(Point a, Point b) {
  return std::hypot(a.x - b.x, a.y - b.y) <= 0.5;
}

double PointerMotion::pressProgress(double elapsed) { return clamp(elapsed / 0.32, 0, 1); }
double PointerMotion::scrollProgress(double elapsed) { return clamp(elapsed / 0.4, 0, 1); }

Vector PointerMotion::scrollDirection(int32_t x, int32_t y) {
  const double dx = x;
  const double dy = y;
  const double h = std::hypot(dx, dy);
  if (h > 0) return {dx / h, dy / h};
  return {0, 0};
}

Point PointerMotion::windowOrigin(Point p, double mainDisplayHeight, platform::Size size, Point hotspot) {
  return {p.x - hotspot.x, mainDisplayHeight - p.y - size.height + hotspot.y};
}

PointerMotion::PointerMotion(Point from, Point to, double at, const Rect& bounds, bool reduceMotion,
                             bool followingDrag, uint64_t seed, Vector initialVelocity,
                             std::optional<double> deadline)
    : startedAt_(at), duration_(0), from_(from), to_(to), bounds_(bounds), followingDrag_(followingDrag),
      seed_(seed) {
  const Point delta{to.x - from.x, to.y - from.y};
  const double d = std::hypot(delta.x, delta.y);
  double duration = 0;
  if (reduceMotion || d == 0) {
    duration = 0;
  } else if (deadline) {
    const double left = *deadline - at;
    duration = std::isfinite(*deadline) && !std::isnan(left) ? std::max(left, 0.0) : 0;
  } else if (followingDrag) {
    duration = clamp(0.02 * std::sqrt(d), 0.04, 0.45);
  } else {
    duration = glideDuration(d);
  }
  duration_ = duration;

  const double span = std::hypot(bounds.width, bounds.height);
  if (!(duration > 0) || followingDrag || !bounds.contains(from) || !bounds.contains(to) ||
      !std::isfinite(span) || span >= largestSpan) {
    return;
  }
  glide::Plan plan = glide::planCurves(from, delta, d, bounds, span, seed, initialVelocity, duration);
  std::optional<glide::TimingTable> table = glide::TimingTable::build(plan.curves);
  if (!table) return;

  double timed = duration;
  if (!deadline) {
    timed = std::min(std::max(0.06 + 0.012 * std::sqrt(std::max(0.85 * table->arcLength, d)), 0.12), 0.45);
  }

  // The progress slope that makes the pointer leave at the planned initial speed.
  const glide::Curve& firstCurve = plan.curves.front();
  const double firstSpan = firstCurve.upper - firstCurve.lower;
  const Point leaving = glide::derivative(firstCurve.controls).front();
  const double speed0 = std::hypot(leaving.x / firstSpan, leaving.y / firstSpan);
  double initialProgressSpeed = 0;
  if (speed0 > 0) {
    initialProgressSpeed =
        timed * (plan.initialSpeed / speed0) * (table->weights[0] * glide::TimingTable::segments / table->totalWeight);
    if (!std::isfinite(initialProgressSpeed) || initialProgressSpeed < 0) return;
  }
  duration_ = timed;
  curves_ = std::move(plan.curves);
  timingTable_ = std::move(table);
  initialProgressSpeed_ = initialProgressSpeed;
}

PointerMotion::Sample PointerMotion::sample(double t) const {
  if (!std::isfinite(t) || !(duration_ > 0) || t >= startedAt_ + duration_) return {to_, {0, 0}};
  if (t < startedAt_) return {from_, {0, 0}};
  const double u = clamp((t - startedAt_) / duration_, 0, 1);

  if (timingTable_) {
    const glide::TimingTable& table = *timingTable_;
    const Eased eased = progress(u, initialProgressSpeed_);
    const double p = eased.position;
    int lo = 0;
    int hi = glide::TimingTable::segments;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (table.progress[mid] <= p) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    // Invert the linear density within the segment: solve the quadratic for its fraction.
    const double o = table.weights[lo];
    const double r = table.weights[hi];
    const double m = std::max(o, r);
    const double a = o / m;
    const double b = r / m;
    const double big = table.totalWeight * (p - table.progress[lo]) / m;
    double s = 2 * big / (a + std::sqrt(std::max(a * a + big * 2 * (b - a), 0.0)));
    s = std::isnan(s) ? 0 : clamp(s, 0, 1);
    const PathSample at = pathSample((lo + s) / glide::TimingTable::segments);
    const double scale = eased.velocity * table.totalWeight /
                         ((r * s + o * (1 - s)) * glide::TimingTable::segments) / duration_;
    return {at.position, {at.tangent.x * scale, at.tangent.y * scale}};
  }

  Eased h = progress(u, 0);
  if (followingDrag_) h = {u * u * (3 - 2 * u), 6 * u * (1 - u)};
  const Point delta{to_.x - from_.x, to_.y - from_.y};
  return {{from_.x + delta.x * h.position, from_.y + delta.y * h.position},
          {delta.x * h.velocity / duration_, delta.y * h.velocity / duration_}};
}

PointerMotion::PathSample PointerMotion::pathSample(double sigma) const {
  size_t index = 0;
  while (index < curves_.size() && !(curves_[index].upper > sigma)) ++index;
  if (index == curves_.size()) index = curves_.size() - 1;
  const glide::Curve& curve = curves_[index];
  const double span = curve.upper - curve.lower;
  const double t = clamp((sigma - curve.lower) / span, 0, 1);
  const Point point = glide::evaluate(curve.controls, t);
  const Point slope = glide::evaluate(glide::derivative(curve.controls), t);
  const Point position{clamp(from_.x + point.x, bounds_.minX(), bounds_.maxX()),
                       clamp(from_.y + point.y, bounds_.minY(), bounds_.maxY())};
  return {position, {slope.x / span, slope.y / span}};
}

PointerMotion PointerMotion::retarget(Point p, double t, std::optional<Rect> bounds, bool reduceMotion,
                                      bool followingDrag, std::optional<double> deadline) const {
  const Rect newBounds = bounds.value_or(bounds_);
  if (sameDestination(p, to_) &&
      (endsAt() <= t || (newBounds == bounds_ && !reduceMotion && (!deadline || endsAt() <= *deadline)))) {
    return *this;
  }
  const Sample s = sample(t);
  return PointerMotion(s.position, p, t, newBounds, reduceMotion, followingDrag, seed_ + 1, s.velocity,
                       deadline);
}

}  // namespace velm::input
