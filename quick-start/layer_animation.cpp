#include "quick-start/layer_animation.hpp"

#include <algorithm>
#include <cmath>

namespace velm::quickstart {
namespace {

double bezier(double a, double b, double t) {
  // One coordinate of the cubic from 0 to 1 with control values a and b.
  const double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double bezierSlope(double a, double b, double t) {
  const double u = 1 - t;
  return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

Values mix(const Values& a, const Values& b, double f) {
  if (a.size() != b.size()) return f < 1 ? a : b;
  Values out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + (b[i] - a[i]) * f;
  return out;
}

}  // namespace

double CubicTiming::operator()(double progress) const {
  const double x = std::clamp(progress, 0.0, 1.0);
  if (x == 0 || x == 1) return x;
  // Newton's method, falling back to bisection where the slope is flat.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, t) - x;
    if (std::fabs(error) < 1e-9) return bezier(y1, y2, t);
    const double slope = bezierSlope(x1, x2, t);
    if (std::fabs(slope) < 1e-6) break;
    t -= error / slope;
  }
  double low = 0;
  double high = 1;
  t = x;
  for (int i = 0; i < 60; ++i) {
    const double value = bezier(x1, x2, t);
    if (std::fabs(value - x) < 1e-12) break;
    if (value < x) {
      low = t;
    } else {
      high = t;
    }
    t = (low + high) / 2;
  }
  return bezier(y1, y2, t);
}

Values Animation::at(double time) const {
  const double linear = duration > 0 ? (time - begin) / duration : 1;
  const double f = timing(linear);
  if (values.empty()) return mix(from, to, f);
  if (f <= keyTimes.front()) return values.front();
  for (size_t i = 1; i < values.size() && i < keyTimes.size(); ++i) {
    if (f <= keyTimes[i]) {
      const double span = keyTimes[i] - keyTimes[i - 1];
      return mix(values[i - 1], values[i], span > 0 ? (f - keyTimes[i - 1]) / span : 1);
    }
  }
  return values.back();
}

Values AnimatedProperty::presentation(double time) const {
  if (animating(time)) return animation_->at(time);
  return model_;
}

bool AnimatedProperty::animating(double time) const {
  return animation_ && time < animation_->begin + animation_->duration;
}

void AnimatedProperty::glide(Values to, double time, double duration, CubicTiming timing) {
  Values from = presentation(time);
  model_ = to;
  if (from.size() != to.size()) {
    animation_.reset();
    return;
  }
  Animation animation;
  animation.begin = time;
  animation.duration = duration;
  animation.timing = timing;
  animation.from = std::move(from);
  animation.to = std::move(to);
  animation_ = std::move(animation);
}

}  // namespace velm::quickstart
